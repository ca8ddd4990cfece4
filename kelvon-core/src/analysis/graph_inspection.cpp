/*
 * Builds two read-only views of the stored import graph: the imports that resolved to no
 * repository module, and a debugging report of modules, edges and resolution traces for the whole
 * repository or one focus file. Each public entry point checks its input, then passes a collect_
 * or build_ worker to query_with_fallback, and that worker reads records through an IndexView.
 * Paths travel as slash texts from the index and become filesystem paths only in the results.
 * Order comes either from the index's own text order or from sorts on the stored texts.
 */
#include "analysis/graph_inspection.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <utility>

#include "analysis/path_text.h"
#include "index/caching_index_view.h"

namespace kelvon::analysis {
namespace {

using python::CoreError;

// Index reads fail with plain strings; this wraps them as IndexUnavailable so callers see a single
// error kind.
CoreError unavailable(std::string text) { return CoreError::IndexUnavailable{std::move(text)}; }

// Converts each slash text from the index into a filesystem path, keeping order; an empty list
// gives an empty list.
std::vector<std::filesystem::path> paths_of(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(texts.size());
  for (const std::string& text : texts) paths.push_back(path_from_slash_text(text));
  return paths;
}

// A resolved module wins even when a failure was also recorded. Otherwise any recorded failure,
// whatever its kind, reports as InvalidRelativeImport, and a plain miss reports as Unresolved. For
// example, `import os` with no repository module and no failure is Unresolved.
ResolutionStatus status_of(const index::StoredResolution& stored) {
  if (!stored.resolution.resolved_modules.empty()) return ResolutionStatus::Resolved;
  if (stored.resolution.failure) return ResolutionStatus::InvalidRelativeImport;
  return ResolutionStatus::Unresolved;
}

// An item with the texts it is sorted by, so that sorting compares the
// stored texts rather than paths rebuilt from them.
template <typename Item>
struct Sortable {
  // Views into the item's source strings, which must outlive the sort; build_graph_inspection
  // points them at records it keeps until it returns.
  std::string_view first;
  std::string_view second;
  // Line and column break ties between equal texts; edges leave both at 0.
  uint64_t line = 0;
  uint64_t column = 0;
  Item item;
};

template <typename Item>
std::vector<Item> sorted_items(std::vector<Sortable<Item>> entries) {
  // Stable, so entries equal on all four keys keep their insertion order; the items are then moved
  // out and the keys dropped.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second, a.line, a.column) <
           std::tie(b.first, b.second, b.line, b.column);
  });
  std::vector<Item> items;
  items.reserve(entries.size());
  for (Sortable<Item>& entry : entries) items.push_back(std::move(entry.item));
  return items;
}

}  // namespace

// The collection runs as a query through query_with_fallback, on whichever IndexView that helper
// supplies.
std::expected<std::vector<UnresolvedImport>, CoreError> list_unresolved_imports(
    const RepositoryWorkspace& workspace) {
  return query_with_fallback(workspace, collect_unresolved_imports);
}

std::expected<std::vector<UnresolvedImport>, CoreError> collect_unresolved_imports(
    index::IndexView& view) {
  // Records come one at a time and only their unresolved imports stay, so
  // the pass holds one record rather than the repository.
  std::vector<UnresolvedImport> imports;
  // Only resolution lists are asked for; neither the imports nor the dependencies are needed here.
  auto visited = view.visit_stored_files(
      index::StoredFileLists{.imports = false, .resolutions = true, .dependencies = false},
      [&imports](index::StoredFile&& file) {
        // Marks where this file's entries begin, so the importer assignment and the sort below
        // touch only those entries.
        const size_t first = imports.size();
        for (index::StoredResolution& stored : file.resolutions) {
          // Resolved imports are skipped, and both failed resolutions and plain misses stay.
          // Moving the import out is allowed because the visitor owns the record.
          if (!stored.resolution.resolved_modules.empty()) continue;
          imports.push_back({{}, std::move(stored.import)});
        }
        // A file with no unresolved import returns before any path is built from its text.
        if (imports.size() == first) return;
        const std::filesystem::path importer = path_from_slash_text(file.path);
        for (size_t i = first; i < imports.size(); ++i) imports[i].importer = importer;
        // Visits ascend by path text, so ordering within the file suffices.
        std::stable_sort(imports.begin() + static_cast<std::ptrdiff_t>(first), imports.end(),
                         [](const UnresolvedImport& a, const UnresolvedImport& b) {
                           // The sort is stable, so two imports at the same line and column keep
                           // their stored order.
                           return std::tie(a.import.location.line, a.import.location.column) <
                                  std::tie(b.import.location.line, b.import.location.column);
                         });
      });
  // A failed visit discards whatever was gathered and reports IndexUnavailable.
  if (!visited) return std::unexpected(unavailable(std::move(visited.error())));
  return imports;
}

std::expected<GraphInspectionResult, CoreError> inspect_graph(
    const RepositoryWorkspace& workspace, const std::optional<std::filesystem::path>& focus) {
  std::optional<std::filesystem::path> relative;
  if (focus) {
    // The focus is checked and made repository-relative before any query. A file that is missing,
    // outside the repository or not indexed fails here, and the query never runs.
    auto indexed = indexed_input_file(workspace, *focus);
    if (!indexed) return std::unexpected(std::move(indexed.error()));
    relative = std::move(*indexed);
  }
  // The relative focus is captured by reference, which is sound because the lambda runs within
  // this call.
  return query_with_fallback(workspace, [&](index::IndexView& view) {
    return build_graph_inspection(workspace, view, relative);
  });
}

std::expected<GraphInspectionResult, CoreError> build_graph_inspection(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    const std::optional<std::filesystem::path>& focus) {
  // lookup_file, dependents_of and first_module_match all read through this wrapper rather than
  // through the raw view.
  index::CachingIndexView records(view);
  const std::optional<std::string> focus_text =
      focus ? std::optional(portable_path_text(*focus)) : std::nullopt;

  // With a focus, only its record is inspected; otherwise every stored file is inspected, in the
  // order all_stored_files returns them.
  std::vector<index::StoredFile> inspected;
  if (focus_text) {
    auto record = lookup_file(workspace, records, *focus_text);
    if (!record) return std::unexpected(std::move(record.error()));
    inspected.push_back(std::move(*record));
  } else {
    auto files = records.all_stored_files();
    if (!files) return std::unexpected(unavailable(std::move(files.error())));
    inspected = std::move(*files);
  }

  // Modules are appended per inspected file, and edges and traces are filled in after the loop.
  GraphInspectionResult result{focus, workspace.source_roots, {}, {}, {}};
  // Kept for the focus, whose dependents are the other edge sources.
  std::vector<std::string> focus_dependents;
  // With a focus this loop runs once, so the dependents moved out below are the focus's own.
  for (const index::StoredFile& file : inspected) {
    auto dependents = dependents_of(workspace, records, file.path);
    if (!dependents) return std::unexpected(std::move(dependents.error()));
    std::vector<std::filesystem::path> dependencies;
    dependencies.reserve(file.dependencies.size());
    // Dependencies are the keys of the record's dependency map, each a slash text; the import
    // lists are used only for edges.
    for (const auto& [dependency, imports] : file.dependencies) {
      dependencies.push_back(path_from_slash_text(dependency));
    }
    result.modules.push_back(ModuleInspection{path_from_slash_text(file.path), file.module,
                                              std::move(dependencies), paths_of(*dependents),
                                              file.is_package, file.is_test});
    if (focus_text) focus_dependents = std::move(*dependents);
  }

  // Importers' records are loaded only with a focus, because the focus's record lists what it
  // imports but not the imports that point at it.
  std::vector<index::StoredFile> importers;
  if (focus_text) {
    importers.reserve(focus_dependents.size());
    for (const std::string& dependent : focus_dependents) {
      auto record = lookup_file(workspace, records, dependent);
      if (!record) return std::unexpected(std::move(record.error()));
      importers.push_back(std::move(*record));
    }
  }
  std::vector<Sortable<DependencyEdge>> edges;
  const auto add_edges = [&](const index::StoredFile& source) {
    for (const auto& [dependency, imports] : source.dependencies) {
      // With a focus, an edge stays only if it starts or ends at the focus. For example, with
      // focus f.py and an importer g.py that imports f and h, g→f stays and g→h is dropped.
      if (focus_text && source.path != *focus_text && dependency != *focus_text) continue;
      edges.push_back(
          {source.path,
           dependency,
           0,
           0,
           {path_from_slash_text(source.path), path_from_slash_text(dependency), imports}});
    }
  };
  // Edges are gathered from the inspected files first, then from the importers; the sort then
  // orders them by source text, then by dependency text.
  for (const index::StoredFile& source : inspected) add_edges(source);
  for (const index::StoredFile& source : importers) add_edges(source);
  result.edges = sorted_items(std::move(edges));
  // Adjacent equal edges collapse to one. An edge can be added twice when the focus is among its
  // own dependents, because it is then walked both as an inspected file and as an importer.
  result.edges.erase(std::unique(result.edges.begin(), result.edges.end()), result.edges.end());

  // Traces come only from inspected files, in record order, and each file's resolutions follow in
  // stored order.
  for (const index::StoredFile& file : inspected) {
    for (const index::StoredResolution& stored : file.resolutions) {
      ResolutionAttempt attempt{path_from_slash_text(file.path),
                                stored.import,
                                status_of(stored),
                                stored.resolution.candidate_modules,
                                {}};
      // Each resolved module is looked up for the first file that provides it. A lookup error
      // aborts the whole inspection. A module that no file provides is left out, so its status
      // stays Resolved with fewer matches.
      for (const std::string& module : stored.resolution.resolved_modules) {
        auto match = first_module_match(workspace, records, module);
        if (!match) return std::unexpected(std::move(match.error()));
        if (!*match) continue;
        attempt.resolved_modules.push_back(
            ModuleMatch{std::move((*match)->first), std::move((*match)->second)});
      }
      result.traces.push_back(std::move(attempt));
    }
  }
  return result;
}

}  // namespace kelvon::analysis
