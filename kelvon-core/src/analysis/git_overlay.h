// The overlay of Python files removed since a Git base: an empty
// placeholder for each removed file the index lacks, and a re-resolution
// of every file that had a removed module among its candidates, so that
// the former importers depend on the placeholders again. It is built once
// while a Git-aware workspace opens, only reads the index, and never
// reaches the store.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "analysis/workspace.h"
#include "index/index_view.h"
#include "index/records.h"
#include "python/core_error.h"
#include "python/exclusion.h"
#include "python/module_mapping.h"
#include "python/source_roots.h"

namespace kelvon::analysis {

// What the overlay query needs besides the view; borrowed for one call.
struct OverlayContext {
  std::span<const std::filesystem::path> removed_paths;  // sorted, each once
  const RepositoryWorkspace& workspace;
  const python::ExclusionMatcher& matcher;
  // The workspace's source roots and the configured test roots.
  const python::RepositoryRoots& roots;
};

// Reloads the configuration and its matcher, then runs apply_git_overlay
// through query_with_fallback.
std::expected<GitOverlay, python::CoreError> apply_workspace_overlay(
    const RepositoryWorkspace& workspace, std::span<const std::filesystem::path> removed_paths);

// Placeholders, then the importers of their modules, then each importer
// re-resolved once. The first error ends it.
std::expected<GitOverlay, python::CoreError> apply_git_overlay(const OverlayContext& context,
                                                               index::IndexView& view);

// Rebuilds the record's resolutions and dependencies from its imports,
// the overlay's modules known beside the index's.
std::expected<void, python::CoreError> reresolve_file_imports(index::IndexView& view,
                                                              const GitOverlay& overlay,
                                                              index::StoredFile& record);

// The importer mapping of an indexed record.
python::ModuleMapping module_mapping_of_stored_file(const index::StoredFile& record);

// The empty record that stands in for a removed file.
index::StoredFile placeholder_file(const std::string& path_text,
                                   const python::ModuleMapping& mapping);

}  // namespace kelvon::analysis
