/*
 * Runs Git in a canonical work-tree root to find its top level and to build the change set against
 * a base. collect_git_changes runs a fixed order of steps: canonicalize the root, require it to
 * equal the top level, resolve the base to a commit, take that commit's merge base with HEAD, read
 * the tracked diff against the merge base, then list untracked files that are not ignored. The
 * first failing step returns a GitError naming its activity. Tracked and untracked changes are
 * then joined, partitioned, and each list is sorted and deduplicated.
 */
#include "git/git_changes.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "git/git_run.h"
#include "git/name_status.h"
#include "python/text_display.h"

namespace kelvon::git {
namespace {

// Activity labels passed to run_git and into errors, so a message names the step in progress, as
// in "unable to run Git while finding the repository root".
constexpr std::string_view FINDING_ROOT = "finding the repository root";
constexpr std::string_view RESOLVING_BASE = "resolving the Git base";
constexpr std::string_view FINDING_MERGE_BASE = "finding the merge base";
constexpr std::string_view READING_CHANGED = "reading changed files";
constexpr std::string_view READING_UNTRACKED = "reading untracked files";

GitError non_utf8(std::string_view activity, std::string_view what) {
  return GitError{GitError::NonUtf8Output{std::string(activity), std::string(what)}};
}

GitError command_failed(const ChildOutput& output, std::string_view activity) {
  return GitError{GitError::CommandFailed{git_failure_detail(output), std::string(activity)}};
}

// std::filesystem::canonical resolves "." and ".." parts and symbolic links and fails for a path
// that does not exist, which becomes RootInaccessible with the system error.
std::expected<std::filesystem::path, GitError> canonical_root(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error) {
    return std::unexpected(
        GitError{GitError::RootInaccessible{root, python::IoError::from_code(error)}});
  }
  return canonical;
}

// The trimmed commit ID that a successful run printed.
std::expected<std::string, GitError> commit_id_output(const ChildOutput& output,
                                                      std::string_view activity) {
  if (!python::is_valid_utf8(output.standard_output)) {
    return std::unexpected(non_utf8(activity, "commit ID"));
  }
  // Trimming drops the newline Git prints after the ID.
  return std::string(python::trim_white_space(output.standard_output));
}

}  // namespace

std::expected<std::filesystem::path, GitError> git_toplevel(
    const std::filesystem::path& directory) {
  auto canonical = canonical_root(directory);
  // Canonicalizing first means errors name the canonical folder, not the caller's spelling.
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  auto output = run_git(*canonical, {"rev-parse", "--show-toplevel"}, FINDING_ROOT);
  if (!output) return std::unexpected(std::move(output.error()));
  // Git started but failed, so the directory is reported as not inside a work tree, with Git's
  // detail.
  if (!output->succeeded()) {
    return std::unexpected(
        GitError{GitError::NotARepository{*canonical, git_failure_detail(*output)}});
  }
  if (!python::is_valid_utf8(output->standard_output)) {
    return std::unexpected(non_utf8(FINDING_ROOT, "root path"));
  }
  // Git's answer is canonicalized too, so the caller can compare it with a canonical root using
  // ==.
  return canonical_root(std::string(python::trim_white_space(output->standard_output)));
}

std::expected<GitChangeSet, GitError> collect_git_changes(const std::filesystem::path& root,
                                                          std::string_view base) {
  auto canonical = canonical_root(root);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  auto top_level = git_toplevel(*canonical);
  if (!top_level) return std::unexpected(std::move(top_level.error()));
  // Equality of two canonical paths; a subfolder such as pkg fails here with both paths named.
  if (*canonical != *top_level) {
    return std::unexpected(GitError{GitError::RootNotTopLevel{*canonical, *top_level}});
  }

  // The base follows --end-of-options, so one that starts with "-" is read
  // as a revision and fails as one.
  auto resolved = run_git(
      *canonical, {"rev-parse", "--verify", "--end-of-options", std::string(base) + "^{commit}"},
      RESOLVING_BASE);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!resolved->succeeded()) {
    return std::unexpected(
        GitError{GitError::BaseNotACommit{std::string(base), git_failure_detail(*resolved)}});
  }
  auto base_commit = commit_id_output(*resolved, RESOLVING_BASE);
  if (!base_commit) return std::unexpected(std::move(base_commit.error()));

  // The resolved ID, not the caller's text, is what reaches merge-base.
  auto merged = run_git(*canonical, {"merge-base", *base_commit, "HEAD"}, FINDING_MERGE_BASE);
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (!merged->succeeded()) return std::unexpected(command_failed(*merged, FINDING_MERGE_BASE));
  auto merge_base = commit_id_output(*merged, FINDING_MERGE_BASE);
  if (!merge_base) return std::unexpected(std::move(merge_base.error()));

  // -z gives NUL-separated paths, --find-renames lets a move appear as one R entry, and diffing
  // the merge base against the work tree covers staged and unstaged edits alike.
  auto diff =
      run_git(*canonical, {"diff", "--name-status", "-z", "--find-renames", *merge_base, "--"},
              READING_CHANGED);
  if (!diff) return std::unexpected(std::move(diff.error()));
  if (!diff->succeeded()) return std::unexpected(command_failed(*diff, READING_CHANGED));
  auto changes = parse_name_status(diff->standard_output);
  if (!changes) return std::unexpected(std::move(changes.error()));

  // --exclude-standard applies Git's standard ignore rules, so files matched by .gitignore never
  // become additions.
  auto listing = run_git(*canonical, {"ls-files", "--others", "--exclude-standard", "-z", "--"},
                         READING_UNTRACKED);
  if (!listing) return std::unexpected(std::move(listing.error()));
  if (!listing->succeeded()) return std::unexpected(command_failed(*listing, READING_UNTRACKED));
  auto untracked = collect_untracked_changes(listing->standard_output);
  if (!untracked) return std::unexpected(std::move(untracked.error()));

  // Untracked changes go after tracked ones; the later stable sort keeps a tracked change of a
  // path ahead of an untracked change of the same path.
  changes->insert(changes->end(), std::make_move_iterator(untracked->begin()),
                  std::make_move_iterator(untracked->end()));
  auto [python_changes, configuration_changes] = partition_git_changes(std::move(*changes));
  // Each list is sorted on its own, so the order and duplicate checks never cross lists.
  sort_and_deduplicate_changes(python_changes);
  sort_and_deduplicate_changes(configuration_changes);
  return GitChangeSet{std::string(base), std::move(*merge_base), std::move(python_changes),
                      std::move(configuration_changes)};
}

}  // namespace kelvon::git
