// One changed path as Git reported it, the change set of a working tree
// against a base, and the pure operations on changes: classification,
// order, exclusion and the path a change removes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/exclusion.h"

namespace kelvon::git {

enum class GitChangeKind : uint8_t {
  Added = 0,     // A, a copy's destination, an untracked file, a split rename's new side
  Modified = 1,  // M, T, U, X, B
  Deleted = 2,   // D, a split rename's old side
  Renamed = 3,   // R: `path` is the new name, `previous_path` the old one
};

struct GitChange {
  std::filesystem::path path;                          // repository-relative, as Git printed it
  std::optional<std::filesystem::path> previous_path;  // a rename's old path only
  GitChangeKind kind = GitChangeKind::Added;

  // Same kind, paths equal component by component.
  friend bool operator==(const GitChange&, const GitChange&) = default;
};

struct GitChangeSet {
  std::string base;                              // exactly as the caller gave it
  std::string merge_base;                        // commit ID, trimmed
  std::vector<GitChange> python_changes;         // sorted, each once
  std::vector<GitChange> configuration_changes;  // the root pyproject.toml only
};

// The root pyproject.toml, compared component by component.
bool is_pyproject_path(const std::filesystem::path& path);

// Python (last component's extension exactly "py") and configuration
// lists, in input order; renames across classes split into a deletion of
// the old path and an addition of the new one; ignored paths dropped.
std::pair<std::vector<GitChange>, std::vector<GitChange>> partition_git_changes(
    std::vector<GitChange> changes);

// Bytewise order of (previous path text, path text); no previous path is
// the empty text, so plain changes come before every rename.
int compare_git_changes(const GitChange& a, const GitChange& b);

// Stable sort by compare_git_changes, then consecutive equal changes
// dropped.
void sort_and_deduplicate_changes(std::vector<GitChange>& changes);

// The change without the paths the index would never hold (a skipped
// directory among the parts, or the path or a leading part excluded): a
// rename loses its excluded side and becomes an addition or a deletion.
std::optional<GitChange> exclude_git_change(GitChange change,
                                            const python::ExclusionMatcher& matcher);

// exclude_git_change of each change, order kept, nothing sorted.
std::vector<GitChange> filter_excluded_changes(std::vector<GitChange> changes,
                                               const python::ExclusionMatcher& matcher);

// The path that no longer exists after the change: a deletion's path, a
// rename's previous path; none for additions and modifications.
std::optional<std::filesystem::path> removed_change_path(const GitChange& change);

}  // namespace kelvon::git
