// The index's Git baseline: what Git reported about the working tree when
// a stored state was built or last refreshed, and the delta between the
// stored baseline and the current one. Only the paths a delta names are
// re-read by the incremental refresh; a state Git's report cannot stand in
// for gives no delta, and the caller rebuilds.
//
// Every Git run here has GIT_OPTIONAL_LOCKS=0 in its environment, so that
// Git takes its index lock only where it insists: `git diff` against the
// working tree still refreshes the index when it finds files whose
// timestamps moved but whose content did not.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/child_process.h"
#include "index/records.h"
#include "python/exclusion.h"

namespace kelvon::index {

enum class GitBaselineError {
  GitUnavailable,    // Git cannot run here, or the root is not its top level
  BaselineUnusable,  // Git ran but its report cannot stand in for a full read
};

struct GitDelta {
  GitBaseline baseline;  // the current one
  // Ascending by bytes, each once: the stored and current working and
  // ignored paths, and the paths changed between two differing heads.
  std::vector<std::string> candidate_paths;
  // Set when Git matches names without regard to case (core.ignorecase):
  // its report then misses a file whose name differs from a tracked one
  // only by case, so a walk found the indexable .py files, ascending by
  // bytes. A candidate exists only when it is one of them.
  std::optional<std::vector<std::string>> walked_paths;

  // Whether a walk was made and did not find the path text `text`.
  bool walk_missed(std::string_view text) const {
    return walked_paths && !std::binary_search(walked_paths->begin(), walked_paths->end(), text);
  }
};

// Runs git -C root ARGUMENTS... A failure to start is GitUnavailable.
std::expected<git::ChildOutput, GitBaselineError> run_index_git(
    const std::filesystem::path& root, const std::vector<std::string>& arguments);

// git -C root ARGUMENTS... whose NUL-separated output goes through
// parse_nul_separated_paths. A failure to start is GitUnavailable, an
// unsuccessful exit BaselineUnusable.
std::expected<std::vector<std::string>, GitBaselineError> run_git_path_list(
    const std::filesystem::path& root, const std::vector<std::string>& arguments);

// One path printed by Git as its portable path text: UTF-8, relative, plain
// names only; else BaselineUnusable.
std::expected<std::string, GitBaselineError> git_relative_path_text(std::string_view bytes);

// NUL-separated paths, empty pieces skipped, each through
// git_relative_path_text.
std::expected<std::vector<std::string>, GitBaselineError> parse_nul_separated_paths(
    std::string_view bytes);

// The paths of `diff --name-status -z` output (both of a rename, the new
// one of a copy), in output order, kept by keep_python_or_pyproject_paths.
std::expected<std::vector<std::string>, GitBaselineError> parse_name_status_paths(
    std::string_view bytes);

void keep_python_or_pyproject_paths(std::vector<std::string>& texts);
void keep_indexable_paths(std::vector<std::string>& texts, const python::ExclusionMatcher& matcher);

// The current baseline of a canonical repository root. GitUnavailable when
// Git cannot start or `root` is not the top level of its work tree.
// BaselineUnusable besides the malformed output: submodules, skip-worktree
// or assume-unchanged entries, untracked directories, nested work trees
// (an ignored folder, a folder in the working-tree diff), and entries in
// Git's index before the first commit (their edits show in no report).
// With core.ignorecase set, the working paths also hold every walked .py
// file Git does not track and every indexable tracked one the walk did not
// find (a walk that fails is BaselineUnusable).
std::expected<GitBaseline, GitBaselineError> collect_git_baseline(
    const std::filesystem::path& root, const python::ExclusionMatcher& matcher);

// The current baseline and the candidates against the stored one (none
// when the store holds no baseline). Without a stored baseline, with a head
// on one side only, or with a stored head that is not a commit id (40 or 64
// lowercase hexadecimal digits; it is read from a file and would reach Git
// as an argument), the result is BaselineUnusable, or GitUnavailable when
// collecting the current baseline says so.
std::expected<GitDelta, GitBaselineError> git_changes_since_baseline(
    const std::filesystem::path& root, const std::optional<GitBaseline>& stored,
    const python::ExclusionMatcher& matcher);

}  // namespace kelvon::index
