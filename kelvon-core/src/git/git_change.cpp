/*
 * Classifies Git changes as Python, root configuration or ignored, orders and deduplicates change
 * lists, drops changes an exclusion matcher leaves out, and names the path a change removes. Both
 * partition_git_changes and exclude_git_change can turn a rename whose two sides fall differently
 * into a deletion of the old path and an addition of the new one. compare_git_changes supplies the
 * order that sort_and_deduplicate_changes sorts by. No function keeps state between calls.
 */
#include "git/git_change.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/path_text.h"
#include "python/source_roots.h"

namespace kelvon::git {
namespace {

// class_of tests Configuration before Python; Ignored changes reach push_classified_change and are
// discarded there.
enum class ChangeClass { Python, Configuration, Ignored };

bool has_python_extension(const std::filesystem::path& path) {
  // The extension of the last component (a trailing "/", as ls-files
  // prints an untracked nested repository, ends none): after its last dot,
  // when that dot is not the name's first character.
  const std::vector<std::string_view> components = python::path_components(path);
  // With no components there is no last name to test.
  if (components.empty()) return false;
  const std::string_view name = components.back();
  // Worked cases: "a.tar.py" has its last dot at 5 and "py" after it, so true; ".py" has its only
  // dot at 0, so false; "..py" has its last dot at 1, so true.
  const std::size_t dot = name.find_last_of('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "py";
}

ChangeClass class_of(const std::filesystem::path& path) {
  if (is_pyproject_path(path)) return ChangeClass::Configuration;
  if (has_python_extension(path)) return ChangeClass::Python;
  return ChangeClass::Ignored;
}

// Ignored matches neither branch, which is how partition_git_changes drops a change.
void push_classified_change(std::pair<std::vector<GitChange>, std::vector<GitChange>>& lists,
                            ChangeClass change_class, GitChange change) {
  if (change_class == ChangeClass::Python) {
    lists.first.push_back(std::move(change));
  } else if (change_class == ChangeClass::Configuration) {
    lists.second.push_back(std::move(change));
  }
}

}  // namespace

bool is_pyproject_path(const std::filesystem::path& path) {
  const std::vector<std::string_view> components = python::path_components(path);
  // Exactly one component, compared case-sensitively: "sub/pyproject.toml" has two components and
  // "Pyproject.toml" differs in case.
  return components.size() == 1 && components.front() == "pyproject.toml";
}

std::pair<std::vector<GitChange>, std::vector<GitChange>> partition_git_changes(
    std::vector<GitChange> changes) {
  std::pair<std::vector<GitChange>, std::vector<GitChange>> lists;
  for (GitChange& change : changes) {
    const ChangeClass new_class = class_of(change.path);
    // Non-renames, and renames without a previous path, are classed by their path alone and keep
    // their kind.
    if (change.kind != GitChangeKind::Renamed || !change.previous_path) {
      push_classified_change(lists, new_class, std::move(change));
      continue;
    }
    const ChangeClass old_class = class_of(*change.previous_path);
    // Same class on both sides keeps the rename whole; a rename that is Ignored on both sides is
    // dropped whole.
    if (old_class == new_class) {
      push_classified_change(lists, new_class, std::move(change));
      continue;
    }
    // Crossing classes: the old side becomes a deletion in the old class's list and the new side
    // an addition in the new class's list. A side whose class is Ignored lands nowhere, so a.py →
    // a.txt leaves only the deletion of a.py.
    push_classified_change(
        lists, old_class,
        GitChange{std::move(*change.previous_path), std::nullopt, GitChangeKind::Deleted});
    push_classified_change(lists, new_class,
                           GitChange{std::move(change.path), std::nullopt, GitChangeKind::Added});
  }
  return lists;
}

// A missing previous path is the empty text, which sorts before any non-empty one. The path
// decides only on a tie. The kind is never compared, so an added and a deleted a.py compare equal.
int compare_git_changes(const GitChange& a, const GitChange& b) {
  const std::string a_previous =
      a.previous_path ? analysis::portable_path_text(*a.previous_path) : std::string();
  const std::string b_previous =
      b.previous_path ? analysis::portable_path_text(*b.previous_path) : std::string();
  // Plain byte comparison of the portable text, folded to -1 or 1.
  if (const int order = a_previous.compare(b_previous); order != 0) return order < 0 ? -1 : 1;
  return analysis::compare_portable_paths(a.path, b.path);
}

void sort_and_deduplicate_changes(std::vector<GitChange>& changes) {
  // A stable sort keeps equal-key changes of one path (differing only in kind) in input order, so
  // tracked changes appended first stay ahead of untracked ones.
  std::stable_sort(changes.begin(), changes.end(), [](const GitChange& a, const GitChange& b) {
    return compare_git_changes(a, b) < 0;
  });
  // std::unique uses operator==, which also compares kinds, so only adjacent identical changes
  // collapse; modified, deleted, modified of one path all survive.
  changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
}

std::optional<GitChange> exclude_git_change(GitChange change,
                                            const python::ExclusionMatcher& matcher) {
  const auto left_out = [&](const std::filesystem::path& path) {
    return python::is_skipped_or_excluded(path, matcher);
  };
  // A non-rename stays or goes by its one path.
  if (change.kind != GitChangeKind::Renamed) {
    if (left_out(change.path)) return std::nullopt;
    return change;
  }
  // A rename without a previous path is dropped here, though partition_git_changes keeps it.
  if (!change.previous_path) return std::nullopt;
  const bool old_out = left_out(*change.previous_path);
  const bool new_out = left_out(change.path);
  if (old_out && new_out) return std::nullopt;
  // Only the old side out: the change is an addition of the new path. Only the new side out: it is
  // a deletion of the old path.
  if (old_out) return GitChange{std::move(change.path), std::nullopt, GitChangeKind::Added};
  if (new_out) {
    return GitChange{std::move(*change.previous_path), std::nullopt, GitChangeKind::Deleted};
  }
  return change;
}

std::vector<GitChange> filter_excluded_changes(std::vector<GitChange> changes,
                                               const python::ExclusionMatcher& matcher) {
  std::vector<GitChange> kept;
  // Sized for the case where nothing is dropped; survivors keep input order.
  kept.reserve(changes.size());
  for (GitChange& change : changes) {
    if (auto result = exclude_git_change(std::move(change), matcher)) {
      kept.push_back(std::move(*result));
    }
  }
  return kept;
}

std::optional<std::filesystem::path> removed_change_path(const GitChange& change) {
  switch (change.kind) {
    case GitChangeKind::Deleted:
      return change.path;
    case GitChangeKind::Renamed:
      // A rename without a previous path gives nullopt.
      return change.previous_path;
    case GitChangeKind::Added:
    case GitChangeKind::Modified:
      return std::nullopt;
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

}  // namespace kelvon::git
