// A workspace: one opened repository whose questions are asked through the
// index that was opened for it, with an overlay for Python files removed
// since a Git base. A workspace never holds the store open; each query
// opens it for itself and, when the store is unavailable, runs again on a
// state scanned in memory.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "index/index_location.h"
#include "index/index_open.h"
#include "index/index_view.h"
#include "index/records.h"
#include "python/core_error.h"

namespace kelvon::analysis {

// Ordered by the bytes of the texts, looked up by views as well.
using TextSet = std::set<std::string, std::less<>>;
template <typename Value>
using TextMap = std::map<std::string, Value, std::less<>>;

// Removed files put back for one workspace's queries.
struct GitOverlay {
  // Removed Python file the index lacks -> its empty placeholder record.
  TextMap<index::StoredFile> placeholder_files;
  // Importer of a removed module -> its record re-resolved with the
  // placeholders; shadows the index's record.
  TextMap<index::StoredFile> reresolved_files;
  // Dependency -> importers whose re-resolved record gained it.
  TextMap<TextSet> added_dependents;
  // Dependency -> importers whose re-resolved record lost it.
  TextMap<TextSet> removed_dependents;
  // Module of a placeholder -> the placeholders providing it.
  TextMap<TextSet> added_module_paths;

  bool empty() const {
    return placeholder_files.empty() && reresolved_files.empty() && added_dependents.empty() &&
           removed_dependents.empty() && added_module_paths.empty();
  }
  friend bool operator==(const GitOverlay&, const GitOverlay&) = default;
};

struct RepositoryWorkspace {
  index::IndexSource index;
  std::filesystem::path root;                       // canonical
  std::vector<std::filesystem::path> source_roots;  // the root itself is ""
  std::vector<std::filesystem::path> test_roots;    // as configured; none when not
  index::StoredSummary summary;
  GitOverlay overlay;
  // Paths removed since the Git base, sorted, each once: the known paths
  // the first open inferred source roots with, which an in-memory rebuild
  // must be given again to come to the same roots.
  std::vector<std::filesystem::path> removed_paths;
};

// Opens the repository at `root` (canonicalised; CanonicalizeRoot naming
// `root` as given when that fails) with an empty overlay.
std::expected<RepositoryWorkspace, python::CoreError> open_workspace(
    const std::filesystem::path& root, const index::IndexLocation& location);

// open_workspace at the Default location.
std::expected<RepositoryWorkspace, python::CoreError> open_default_workspace(
    const std::filesystem::path& root);

// Runs `query` (IndexView& -> std::expected<T, CoreError>) on the
// workspace's index. On IndexUnavailable only, the repository is scanned
// in memory (with the workspace's removed paths as known paths) and the
// same query runs on that; a failing scan's error replaces the
// IndexUnavailable. Nothing is cached: the next query tries the store
// again.
template <typename Query>
auto query_with_fallback(const RepositoryWorkspace& workspace, Query&& query)
    -> std::invoke_result_t<Query&, index::IndexView&> {
  auto first = index::with_index_view(workspace.index, query);
  if (first || !first.error().template is<python::CoreError::IndexUnavailable>()) return first;
  auto rebuilt = index::open_repository_index(
      workspace.root, index::IndexLocation{index::IndexLocation::Disabled{}},
      workspace.removed_paths);
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
  return index::with_index_view(rebuilt->source, query);
}

// Lookups for a query running on `view`, the overlay consulted first.

// The re-resolved record, else the placeholder, else the index's record;
// FileNotIndexed when none has it.
std::expected<index::StoredFile, python::CoreError> lookup_file(
    const RepositoryWorkspace& workspace, index::IndexView& view, std::string_view path_text);

// The index's dependents less the overlay's removed ones plus its added
// ones, ascending, each once.
std::expected<std::vector<std::string>, python::CoreError> dependents_of(
    const RepositoryWorkspace& workspace, index::IndexView& view, std::string_view path_text);

// The index's provider of the module with the overlay's placeholders,
// ascending, each once.
std::expected<std::vector<std::string>, python::CoreError> module_file_paths(
    const RepositoryWorkspace& workspace, index::IndexView& view, std::string_view module);

// The module with the first path providing it, or none when no file
// provides it. A failing lookup is IndexUnavailable, as every query's is,
// so that the query runs again in memory rather than drop the match.
std::expected<std::optional<std::pair<std::string, std::filesystem::path>>, python::CoreError>
first_module_match(const RepositoryWorkspace& workspace, index::IndexView& view,
                   std::string_view module);

// `path` itself when lookup_file finds it.
std::expected<std::filesystem::path, python::CoreError> require_indexed_file(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    const std::filesystem::path& path);

// The paths of the index's test files, ascending; the overlay is not seen.
std::expected<std::vector<std::filesystem::path>, python::CoreError> all_test_files(
    const RepositoryWorkspace& workspace);

// The paths of the test records, in the order given.
std::vector<std::filesystem::path> collect_test_file_paths(
    const std::vector<index::StoredFile>& files);

// User-named files. Relative inputs are taken from the repository root,
// not from the current directory.

// The repository-relative path of an existing file (links resolved).
std::expected<std::filesystem::path, python::CoreError> resolve_input_file(
    const RepositoryWorkspace& workspace, const std::filesystem::path& input);

// A repository-relative path found lexically; the file need not exist.
std::expected<std::filesystem::path, python::CoreError> normalize_repository_path(
    const RepositoryWorkspace& workspace, const std::filesystem::path& path);

// resolve_input_file, then require_indexed_file through the fallback.
std::expected<std::filesystem::path, python::CoreError> indexed_input_file(
    const RepositoryWorkspace& workspace, const std::filesystem::path& input);

}  // namespace kelvon::analysis
