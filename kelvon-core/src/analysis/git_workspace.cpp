/*
 * Opens a repository together with its Git changes against a base. open_git_workspace loads the
 * configuration and its matcher and collects the changes; when the configuration itself changed,
 * it returns a plain Default-location workspace with the changes as collected and no overlay.
 * Otherwise it filters excluded Python changes, sorts and deduplicates them, takes their removed
 * paths and passes them to open_workspace_with_changes. That function canonicalizes the root,
 * opens the index with the removed paths known, stores them on the workspace and only then builds
 * the overlay, whose fallback reads them back from the workspace.
 */
#include "analysis/git_workspace.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "analysis/git_overlay.h"
#include "analysis/path_text.h"
#include "git/git_changes.h"
#include "index/index_open.h"
#include "index/scan.h"
#include "python/config.h"

namespace kelvon::analysis {
namespace {

using python::CoreError;

// The removed paths of the changes, sorted by portable text, each once.
std::vector<std::filesystem::path> removed_paths_of(const std::vector<git::GitChange>& changes) {
  std::vector<std::filesystem::path> removed;
  for (const git::GitChange& change : changes) {
    // Deletions and a rename's old path yield a path; additions and modifications yield none.
    if (auto path = git::removed_change_path(change)) removed.push_back(std::move(*path));
  }
  // Portable text order puts a.py before a/b.py; stable_sort keeps equal paths adjacent for
  // std::unique.
  std::stable_sort(removed.begin(), removed.end(),
                   [](const auto& a, const auto& b) { return compare_portable_paths(a, b) < 0; });
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  return removed;
}

}  // namespace

std::expected<GitWorkspace, CoreError> open_git_workspace(const std::filesystem::path& root,
                                                          std::string_view base) {
  auto configuration = python::load_repository_configuration(root);
  if (!configuration) return std::unexpected(CoreError(std::move(configuration.error())));
  auto matcher = index::configured_exclusion_matcher(*configuration);
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  auto change_set = git::collect_git_changes(root, base);
  if (!change_set) return std::unexpected(CoreError(std::move(change_set.error())));

  // The configuration itself changed: the graph cannot answer, so the
  // changes are kept as Git gave them and no overlay is built.
  if (!change_set->configuration_changes.empty()) {
    // open_workspace gets no removed paths, so removed_paths and the overlay stay empty.
    auto workspace = open_workspace(root, index::IndexLocation{index::IndexLocation::Default{}});
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    return GitWorkspace{std::move(*workspace), std::move(*change_set)};
  }

  // Filtering can turn a rename out of an excluded folder into an addition, so sorting and
  // deduplication run after it.
  change_set->python_changes =
      git::filter_excluded_changes(std::move(change_set->python_changes), *matcher);
  git::sort_and_deduplicate_changes(change_set->python_changes);
  const std::vector<std::filesystem::path> removed = removed_paths_of(change_set->python_changes);
  auto workspace = open_workspace_with_changes(root, removed);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return GitWorkspace{std::move(*workspace), std::move(*change_set)};
}

std::expected<RepositoryWorkspace, CoreError> open_workspace_with_changes(
    const std::filesystem::path& root, std::span<const std::filesystem::path> removed_paths) {
  std::error_code failure;
  // The canonical root is the one stored as workspace.root and given to the index open.
  std::filesystem::path canonical = std::filesystem::canonical(root, failure);
  if (failure) {
    return std::unexpected(
        CoreError(CoreError::CanonicalizeRoot{root, python::IoError::from_code(failure)}));
  }
  auto opened = index::open_repository_index(
      canonical, index::IndexLocation{index::IndexLocation::Default{}}, removed_paths);
  if (!opened) return std::unexpected(std::move(opened.error()));

  RepositoryWorkspace workspace;
  workspace.index = std::move(opened->source);
  workspace.root = std::move(canonical);
  workspace.source_roots = std::move(opened->source_roots);
  workspace.test_roots = std::move(opened->test_roots);
  workspace.summary = opened->summary;
  // Before the overlay: its in-memory fallback must infer and check the
  // source roots from the same known paths as the open did.
  workspace.removed_paths.assign(removed_paths.begin(), removed_paths.end());
  // With nothing removed, neither an overlay is built nor the configuration loaded again.
  if (removed_paths.empty()) return workspace;

  auto overlay = apply_workspace_overlay(workspace, removed_paths);
  if (!overlay) return std::unexpected(std::move(overlay.error()));
  workspace.overlay = std::move(*overlay);
  return workspace;
}

}  // namespace kelvon::analysis
