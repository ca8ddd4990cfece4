// Finding a repository's Python files: a walk of the canonical root that
// prunes skipped and excluded directories before descending into them, so
// an environment or cache tree costs one entry.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "python/directory_walker.h"
#include "python/discovery_error.h"
#include "python/exclusion.h"

namespace kelvon::python {

struct DiscoveredFiles {
  // The .py files relative to the canonical root, in path order: component
  // by component, each compared as bytes (a/b.py before a-b.py).
  std::vector<std::filesystem::path> files;
  // Directories (not links) kept by the walk, the root included.
  uint64_t directories_visited = 0;
  // Every entry kept by the walk, the root included.
  uint64_t entries_visited = 0;
  // Whether a walked folder below the root holds an entry named .git (a
  // folder, file or link): a nested work tree.
  bool nested_git_entry = false;

  friend bool operator==(const DiscoveredFiles&, const DiscoveredFiles&) = default;
};

// Whether path text `a` comes before `b` in path order, the order of
// DiscoveredFiles::files: for "/"-separated texts, "/" sorts below every
// other byte.
bool precedes_in_path_order(std::string_view a, std::string_view b);

// Whether a file name's extension is exactly "py" (".py" alone has none).
bool has_python_extension(std::string_view name);

// Keeps or drops one walk entry: the root is kept; a directory (not a link)
// named in SKIPPED_DIRECTORY_NAMES, an entry outside `canonical_root` and an
// entry whose relative path is excluded are dropped.
bool walk_entry_filter(const WalkEntry& entry, std::string_view canonical_root,
                       const ExclusionMatcher& matcher);

// Walks `root` for its .py files without following links. Fails with
// RepositoryRootUnreadable or RepositoryRootNotDirectory (naming `root` as
// given), or WalkFailed (naming the canonical root) on any walk error.
std::expected<DiscoveredFiles, DiscoveryError> discover_python_files(
    const std::filesystem::path& root, const ExclusionMatcher& matcher);

}  // namespace kelvon::python
