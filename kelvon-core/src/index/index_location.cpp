/*
 * Turns an IndexLocation and a canonical repository root into the folder that holds the store. The
 * system lookup reads the process environment and the user's password database entry.
 * user_cache_folder tries XDG_CACHE_HOME, then HOME, then the password database home, passing each
 * through absolute_folder so that an unusable value falls through to the next. The Default
 * location adds "repositories" and the root's BLAKE3 key to that folder, Custom returns its own
 * directory, and Disabled gives none.
 */
#include "index/index_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "index/blake3_hash.h"

namespace kelvon::index {
namespace {

std::optional<std::string> real_environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// getpwuid_r writes its strings into a buffer the caller supplies; sysconf returns -1 when it has
// no size to suggest, and then 4096 bytes are used.
std::optional<std::string> real_password_database_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // On ERANGE the buffer doubles and the lookup repeats: 4096, 8192, and so on up to 1 MiB. At
    // that size a further ERANGE reaches the check below and gives none.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A failed lookup, no entry for this uid, or an entry without a home directory all count as no
    // home.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
    return std::string(entry.pw_dir);
  }
}

// Unset, empty and relative values are all treated alike, so the caller moves on to the next
// source.
std::optional<std::filesystem::path> absolute_folder(std::optional<std::string> value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path folder(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace

UserFolderLookup system_user_folder_lookup() {
  return UserFolderLookup{real_environment_variable, real_password_database_home};
}

std::optional<std::filesystem::path> user_cache_folder(const UserFolderLookup& lookup) {
  if (auto cache = absolute_folder(lookup.environment_variable("XDG_CACHE_HOME"))) {
    return *cache / "kelvon";
  }
  if (auto home = absolute_folder(lookup.environment_variable("HOME"))) {
    return *home / ".cache" / "kelvon";
  }
  if (auto home = absolute_folder(lookup.password_database_home())) {
    return *home / ".cache" / "kelvon";
  }
  return std::nullopt;
}

// native() is the platform's raw path bytes, so a root that is not UTF-8 is hashed unconverted.
// Two spellings of the same folder would give different keys, which is why the root must already
// be canonical.
std::string repository_key(const std::filesystem::path& canonical_root) {
  return blake3_hex(canonical_root.native());
}

std::optional<std::filesystem::path> resolve_index_directory(
    const IndexLocation& location, const std::filesystem::path& canonical_root,
    const UserFolderLookup& lookup) {
  if (std::holds_alternative<IndexLocation::Disabled>(location.value)) return std::nullopt;
  // A Custom directory skips the cache lookup entirely, so it is used even when no per-user cache
  // folder exists.
  if (const auto* custom = std::get_if<IndexLocation::Custom>(&location.value)) {
    return custom->directory;
  }
  auto cache = user_cache_folder(lookup);
  if (!cache) return std::nullopt;
  return *cache / "repositories" / repository_key(canonical_root);
}

}  // namespace kelvon::index
