// Why an affected file depends on a changed one: the shortest chain of
// imports from the affected file to the changed file, with the import
// statements behind every step.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "analysis/git_workspace.h"
#include "analysis/workspace.h"
#include "index/index_view.h"
#include "index/records.h"
#include "python/core_error.h"

namespace kelvon::analysis {

// One import dependency between two files, with the imports behind it in
// the dependent's stored order.
struct DependencyEdge {
  std::filesystem::path dependent;
  std::filesystem::path dependency;
  std::vector<index::LocatedImport> imports;
  friend bool operator==(const DependencyEdge&, const DependencyEdge&) = default;
};

struct DependencyExplanation {
  std::filesystem::path changed;
  std::filesystem::path affected;
  // The affected file first, the changed file last; one file when they are
  // the same.
  std::vector<std::filesystem::path> path;
  std::vector<DependencyEdge> steps;  // step i joins path[i] to path[i + 1]
  friend bool operator==(const DependencyExplanation&, const DependencyExplanation&) = default;
};

// Two files as the user named them, both indexed.
std::expected<DependencyExplanation, python::CoreError> explain_files(
    const RepositoryWorkspace& workspace, const std::filesystem::path& changed,
    const std::filesystem::path& affected);

// The changed file must be among the change set's Python paths (it may be
// gone since the base); unavailable when the configuration changed.
std::expected<DependencyExplanation, python::CoreError> explain_git_change(
    const GitWorkspace& git_workspace, const std::filesystem::path& changed,
    const std::filesystem::path& affected);

// The search through the query fallback.
std::expected<DependencyExplanation, python::CoreError> explain_dependency(
    const RepositoryWorkspace& workspace, const std::filesystem::path& changed,
    const std::filesystem::path& affected);

// Breadth-first from the affected file along dependencies, each file's
// in ascending order; the first discovery of the changed file ends it.
std::expected<DependencyExplanation, python::CoreError> find_dependency_path(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    const std::filesystem::path& changed, const std::filesystem::path& affected);

}  // namespace kelvon::analysis
