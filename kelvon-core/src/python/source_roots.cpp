/*
 * Decides which repository-relative folders are source and test roots, and compares paths
 * component by component. next_component splits the text for both path_components and
 * path_text_lies_under, so the two agree on what a component is. The root checks accept a folder
 * that exists, links followed, or one holding a caller's known path. Otherwise they tell a missing
 * root apart from one that is not a folder.
 */
#include "python/source_roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace kelvon::python {
namespace {

// Advances over the next component of `s` from `at`; returns false at the
// end. Empty pieces and "." after the first component are passed over.
bool next_component(std::string_view s, size_t& at, std::string_view& out) {
  for (;;) {
    if (at >= s.size()) return false;
    // Only at the very start does "/" count as a component; any later "/" only separates.
    if (at == 0 && s[0] == '/') {
      at = 1;
      out = "/";
      return true;
    }
    const bool first = at == 0;
    size_t end = s.find('/', at);
    if (end == std::string_view::npos) end = s.size();
    out = s.substr(at, end - at);
    // at may step one past the end; the next call then stops at the size check.
    at = end + 1;
    // For example, "./a//./b/" gives ".", "a", "b": the leading "." stays, so ./a does not lie
    // under a.
    if (out.empty() || (out == "." && !first)) continue;
    return true;
  }
}

bool any_known_path_under(std::span<const std::filesystem::path> known_paths,
                          const std::filesystem::path& root) {
  return std::any_of(known_paths.begin(), known_paths.end(),
                     [&](const std::filesystem::path& p) { return path_lies_under(p, root); });
}

bool is_directory_followed(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload reports a failed status as false instead of throwing.
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::vector<std::string_view> path_components(const std::filesystem::path& path) {
  const std::string_view s = path.native();
  std::vector<std::string_view> out;
  size_t at = 0;
  std::string_view component;
  while (next_component(s, at, component)) out.push_back(component);
  return out;
}

bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  return path_text_lies_under(path.native(), root.native());
}

// Whole components are compared, so src/pkg lies under src but srcx/pkg does not. A root with no
// components, the empty path, holds every path.
bool path_text_lies_under(std::string_view p, std::string_view r) {
  size_t pi = 0;
  size_t ri = 0;
  std::string_view pc;
  std::string_view rc;
  while (next_component(r, ri, rc)) {
    if (!next_component(p, pi, pc) || pc != rc) return false;
  }
  return true;
}

std::vector<std::filesystem::path> infer_source_roots(
    const std::filesystem::path& root, std::span<const std::filesystem::path> known_paths) {
  const std::filesystem::path src = "src";
  if (is_directory_followed(root / src) || any_known_path_under(known_paths, src)) return {src};
  // The empty path stands for the repository root itself.
  return {std::filesystem::path()};
}

std::expected<void, ConfigError> check_configured_roots(
    const std::filesystem::path& root, std::span<const std::filesystem::path> known_paths,
    const std::vector<std::filesystem::path>& configured, std::string_view key) {
  for (const std::filesystem::path& configured_root : configured) {
    const std::filesystem::path joined = root / configured_root;
    if (is_directory_followed(joined) || any_known_path_under(known_paths, configured_root)) {
      continue;
    }
    // Reached only for a root that is neither a folder nor holding a known path. When stat
    // succeeds, the root exists but is something else.
    struct stat metadata;
    if (::stat(joined.c_str(), &metadata) != 0) {
      return std::unexpected(
          ConfigError{ConfigError::RootMissing{std::string(key), configured_root}});
    }
    return std::unexpected(
        ConfigError{ConfigError::ConfiguredRootNotDirectory{std::string(key), configured_root}});
  }
  return {};
}

std::expected<RepositoryRoots, ConfigError> resolve_configured_roots(
    const RepositoryConfiguration& configuration, const std::filesystem::path& root,
    std::span<const std::filesystem::path> known_paths) {
  RepositoryRoots roots;
  if (configuration.source_roots) {
    auto checked =
        check_configured_roots(root, known_paths, *configuration.source_roots, "source-roots");
    // A failing source root returns before the test roots are looked at.
    if (!checked) return std::unexpected(std::move(checked.error()));
    roots.source_roots = *configuration.source_roots;
  } else {
    roots.source_roots = infer_source_roots(root, known_paths);
  }
  if (configuration.test_roots) {
    auto checked =
        check_configured_roots(root, known_paths, *configuration.test_roots, "test-roots");
    if (!checked) return std::unexpected(std::move(checked.error()));
    roots.test_roots = *configuration.test_roots;
  }
  return roots;
}

}  // namespace kelvon::python
