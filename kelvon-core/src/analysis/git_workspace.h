// A repository opened together with its Git change set against a base.
// The change set is filtered by the configured exclusions, and the Python
// files it removed are put back by the workspace's overlay. A change of
// pyproject.toml opens a plain workspace instead: the graph cannot answer
// then, and full validation is required.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "analysis/workspace.h"
#include "git/git_change.h"
#include "python/core_error.h"

namespace kelvon::analysis {

struct GitWorkspace {
  RepositoryWorkspace workspace;
  // With no configuration change, python_changes is the filtered, sorted
  // list.
  git::GitChangeSet change_set;

  bool configuration_changed() const { return !change_set.configuration_changes.empty(); }
};

// `base` is "HEAD" for --changed, else the given revision.
std::expected<GitWorkspace, python::CoreError> open_git_workspace(const std::filesystem::path& root,
                                                                  std::string_view base);

// The Default-location workspace with the overlay of the removed paths
// (sorted, each once); with none, no overlay is built.
std::expected<RepositoryWorkspace, python::CoreError> open_workspace_with_changes(
    const std::filesystem::path& root, std::span<const std::filesystem::path> removed_paths);

}  // namespace kelvon::analysis
