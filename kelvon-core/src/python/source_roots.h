// The source and test roots in effect for a repository: configured and
// checked against the file system, or inferred when none are configured.
// Known paths are the caller's repository-relative paths that count as
// present even when their files are gone (paths removed since a Git base),
// so a root holding only removed files still passes.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "python/config.h"
#include "python/config_error.h"

namespace kelvon::python {

struct RepositoryRoots {
  // Never empty; the empty path is the repository root.
  std::vector<std::filesystem::path> source_roots;
  // Empty when none are configured.
  std::vector<std::filesystem::path> test_roots;

  friend bool operator==(const RepositoryRoots&, const RepositoryRoots&) = default;
};

// The components of a path as roots and paths are compared: a leading "/"
// is one component, empty pieces and "." after the first component are
// none, a leading "." is one (so ./a does not lie under a). The views point
// into `path`.
std::vector<std::string_view> path_components(const std::filesystem::path& path);

// Whether `root`'s components are a leading run of `path`'s; the empty root
// holds every path.
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);
// The same for the texts of the two paths.
bool path_text_lies_under(std::string_view path, std::string_view root);

// The configured roots after checking them, or the inferred source roots
// and no test roots. Fails with RootMissing or ConfiguredRootNotDirectory,
// source roots checked before test roots.
std::expected<RepositoryRoots, ConfigError> resolve_configured_roots(
    const RepositoryConfiguration& configuration, const std::filesystem::path& root,
    std::span<const std::filesystem::path> known_paths);

// [src] when `root`/src is a directory (links followed) or a known path lies
// under src; otherwise [the empty path].
std::vector<std::filesystem::path> infer_source_roots(
    const std::filesystem::path& root, std::span<const std::filesystem::path> known_paths);

// Succeeds when every configured root is a directory under `root` or holds
// a known path. Otherwise fails for the first other root: RootMissing when
// its metadata cannot be read, else ConfiguredRootNotDirectory.
std::expected<void, ConfigError> check_configured_roots(
    const std::filesystem::path& root, std::span<const std::filesystem::path> known_paths,
    const std::vector<std::filesystem::path>& configured, std::string_view key);

}  // namespace kelvon::python
