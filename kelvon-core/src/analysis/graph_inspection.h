// The graph beyond its counts: the imports no repository module
// satisfies, and the debugging view of modules, edges and resolution
// traces, for the whole repository or one focus file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/dependency_path.h"
#include "analysis/workspace.h"
#include "index/index_view.h"
#include "index/records.h"
#include "python/core_error.h"

namespace kelvon::analysis {

struct UnresolvedImport {
  std::filesystem::path importer;
  index::LocatedImport import;
  friend bool operator==(const UnresolvedImport&, const UnresolvedImport&) = default;
};

struct ModuleInspection {
  std::filesystem::path path;
  std::string module;
  std::vector<std::filesystem::path> dependencies;  // ascending
  std::vector<std::filesystem::path> dependents;    // ascending
  bool is_package = false;
  bool is_test = false;
  friend bool operator==(const ModuleInspection&, const ModuleInspection&) = default;
};

struct ModuleMatch {
  std::string module;
  std::filesystem::path path;  // the first file providing it
  friend bool operator==(const ModuleMatch&, const ModuleMatch&) = default;
};

enum class ResolutionStatus : uint8_t {
  Resolved = 0,
  Unresolved = 1,
  InvalidRelativeImport = 2,
};

struct ResolutionAttempt {
  std::filesystem::path importer;
  index::LocatedImport import;
  ResolutionStatus status = ResolutionStatus::Unresolved;
  std::vector<std::string> candidate_modules;
  std::vector<ModuleMatch> resolved_modules;
  friend bool operator==(const ResolutionAttempt&, const ResolutionAttempt&) = default;
};

struct GraphInspectionResult {
  std::optional<std::filesystem::path> focus;
  std::vector<std::filesystem::path> source_roots;
  std::vector<ModuleInspection> modules;
  std::vector<DependencyEdge> edges;
  std::vector<ResolutionAttempt> traces;
  friend bool operator==(const GraphInspectionResult&, const GraphInspectionResult&) = default;
};

// Every import that resolved to no repository module, by importer, line,
// then column.
std::expected<std::vector<UnresolvedImport>, python::CoreError> list_unresolved_imports(
    const RepositoryWorkspace& workspace);

std::expected<std::vector<UnresolvedImport>, python::CoreError> collect_unresolved_imports(
    index::IndexView& view);

// The focus, when given, is a file as the user named it.
std::expected<GraphInspectionResult, python::CoreError> inspect_graph(
    const RepositoryWorkspace& workspace, const std::optional<std::filesystem::path>& focus);

std::expected<GraphInspectionResult, python::CoreError> build_graph_inspection(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    const std::optional<std::filesystem::path>& focus);

}  // namespace kelvon::analysis
