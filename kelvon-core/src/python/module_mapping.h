// The dotted module name of a repository-relative .py path under the
// repository's source roots, with its package and test flags. Mapping
// touches no file system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "python/module_path_error.h"
#include "python/source_roots.h"

namespace kelvon::python {

struct ModuleMapping {
  std::filesystem::path path;  // as the caller gave it
  std::string module;
  bool is_package = false;  // named exactly __init__.py; the module is its directory
  bool is_test = false;

  friend bool operator==(const ModuleMapping&, const ModuleMapping&) = default;
};

// The non-empty source root with the most components that holds `path`,
// the later one on a tie; the empty path (the repository root) when none
// does.
std::filesystem::path deepest_source_root(const std::vector<std::filesystem::path>& source_roots,
                                          const std::filesystem::path& path);

// Whether the file at `path` is a test: its name without ".py" starts with
// "test_" or ends with "_test", or a test root holds it. The flag depends
// on nothing else, so a path and the roots in effect give it without the
// file's record.
bool is_test_path(const std::vector<std::filesystem::path>& test_roots, std::string_view path);

// Maps `path` from its deepest source root. Fails with PathNotRelative
// (absolute, or a ".", ".." component left after the root), PathNotPython
// (extension not exactly "py"), NonUnicodeComponent (a module component
// that is not UTF-8) or PathNotImportable (no component left).
std::expected<ModuleMapping, ModulePathError> module_for_python_path(
    const RepositoryRoots& roots, const std::filesystem::path& path);

}  // namespace kelvon::python
