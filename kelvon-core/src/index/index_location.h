// Where a repository's store lives: the per-user cache folder, then
// "repositories", then the repository key, then INDEX_FILE_NAME.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvon::index {

// The store file inside a repository's index directory.
inline constexpr std::string_view INDEX_FILE_NAME = "repository-index.sqlite3";

struct IndexLocation {
  struct Disabled {};  // always build in memory
  struct Default {};   // the per-user cache folder
  struct Custom {
    std::filesystem::path directory;
  };
  std::variant<Disabled, Default, Custom> value;
};

// What the per-user folder locator asks of the system. Tests pass their own
// so that no test needs to change the process environment.
struct UserFolderLookup {
  std::function<std::optional<std::string>(std::string_view name)> environment_variable;
  std::function<std::optional<std::string>()> password_database_home;
};

// Reads the real environment and the password database entry of the user.
UserFolderLookup system_user_folder_lookup();

// The application's cache folder: $XDG_CACHE_HOME/kelvon, else
// $HOME/.cache/kelvon, else the password database's home + /.cache/kelvon.
// Empty or relative values are skipped; none when no absolute one is found.
std::optional<std::filesystem::path> user_cache_folder(const UserFolderLookup& lookup);

// 64 lowercase hex digits: BLAKE3 of the canonical root's native bytes, with
// no terminator. The same root always gives the same key.
std::string repository_key(const std::filesystem::path& canonical_root);

// The directory of the repository's store, or none when the index must be
// built in memory (Disabled, or no per-user cache folder). Creates nothing.
std::optional<std::filesystem::path> resolve_index_directory(
    const IndexLocation& location, const std::filesystem::path& canonical_root,
    const UserFolderLookup& lookup = system_user_folder_lookup());

}  // namespace kelvon::index
