/*
 * Builds the Git overlay. apply_workspace_overlay loads the configuration and exclusion matcher
 * again, then runs apply_git_overlay against the workspace's index view through
 * query_with_fallback. apply_git_overlay turns each removed path that is neither skipped, excluded
 * nor indexed again into a placeholder record and an entry of added_module_paths. It then gathers
 * the view's candidate importers of those modules and re-resolves each one with
 * reresolve_file_imports, which counts the overlay's modules as known beside the index's.
 * Comparing each importer's dependency keys before and after yields added_dependents and
 * removed_dependents; the view is only read, and the first failure ends the whole overlay.
 */
#include "analysis/git_overlay.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/path_text.h"
#include "index/content_hash.h"
#include "index/scan.h"
#include "python/config.h"
#include "python/resolution.h"

namespace kelvon::analysis {
namespace {

using python::CoreError;

// Wraps a failed view call's message as IndexUnavailable, so view failures below surface as one
// error kind.
std::unexpected<CoreError> unavailable(std::string message) {
  return std::unexpected(CoreError(CoreError::IndexUnavailable{std::move(message)}));
}

}  // namespace

std::expected<GitOverlay, CoreError> apply_workspace_overlay(
    const RepositoryWorkspace& workspace, std::span<const std::filesystem::path> removed_paths) {
  // The matcher comes from the configuration on disk; a configuration error ends the overlay
  // before any index query runs.
  auto configuration = python::load_repository_configuration(workspace.root);
  if (!configuration) return std::unexpected(CoreError(std::move(configuration.error())));
  auto matcher = index::configured_exclusion_matcher(*configuration);
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  python::RepositoryRoots roots{workspace.source_roots, workspace.test_roots};

  // The context only borrows the paths, workspace, matcher and roots, and the lambda captures it
  // by reference, so neither may outlive this call.
  const OverlayContext context{removed_paths, workspace, *matcher, roots};
  return query_with_fallback(
      workspace, [&](index::IndexView& view) { return apply_git_overlay(context, view); });
}

std::expected<GitOverlay, CoreError> apply_git_overlay(const OverlayContext& context,
                                                       index::IndexView& view) {
  GitOverlay overlay;

  // removed_paths arrive sorted and each once; insert_or_assign still keeps a repeated path from
  // failing, the later one winning.
  for (const std::filesystem::path& removed : context.removed_paths) {
    // A path outside the repository, such as ../gone.py, fails here and ends the overlay even when
    // earlier paths mapped well.
    auto relative = normalize_repository_path(context.workspace, removed);
    if (!relative) return std::unexpected(std::move(relative.error()));
    // Skipped or excluded paths, such as under .venv, __pycache__ or a configured exclude, get no
    // placeholder and no module entry.
    if (python::is_skipped_or_excluded(*relative, context.matcher)) continue;
    std::string text = portable_path_text(*relative);
    // An error means the view failed; an empty optional means the index holds no record for the
    // path.
    auto stored = view.stored_file(text);
    if (!stored) return unavailable(std::move(stored.error()));
    // Indexed again: a new file took the removed one's place.
    if (stored->has_value()) continue;
    // A root __init__.py names no module, so this fails and ends the overlay.
    auto mapping = python::module_for_python_path(context.roots, *relative);
    if (!mapping) return std::unexpected(CoreError(std::move(mapping.error())));
    // One module can gain several paths: removing pkg.py and pkg/__init__.py puts both under pkg,
    // and both later become dependencies.
    overlay.added_module_paths[mapping->module].insert(text);
    index::StoredFile placeholder = placeholder_file(text, *mapping);
    overlay.placeholder_files.insert_or_assign(std::move(text), std::move(placeholder));
  }

  // One set, so that an importer of several removed modules is re-resolved
  // once.
  std::set<std::string> importers;
  // Only modules of removed files are asked for importers, and the view decides who counts as a
  // candidate; files it does not name keep their indexed record.
  for (const auto& [module, paths] : overlay.added_module_paths) {
    auto found = view.candidate_importers(module);
    if (!found) return unavailable(std::move(found.error()));
    for (std::string& importer : *found) importers.insert(std::move(importer));
  }

  for (const std::string& importer : importers) {
    auto stored = view.stored_file(importer);
    if (!stored) return unavailable(std::move(stored.error()));
    // A candidate without a record of its own has nothing to re-resolve.
    if (!stored->has_value()) continue;
    const index::StoredFile& before = **stored;
    // after starts as a full copy, so its imports and metadata survive; only resolutions and
    // dependencies are rebuilt.
    index::StoredFile after = before;
    if (auto done = reresolve_file_imports(view, overlay, after); !done) {
      return std::unexpected(std::move(done.error()));
    }
    // The diff is by dependency key only: a key present on both sides whose import list changed
    // enters neither map.
    for (const auto& [dependency, imports] : before.dependencies) {
      if (!after.dependencies.contains(dependency)) {
        overlay.removed_dependents[dependency].insert(importer);
      }
    }
    for (const auto& [dependency, imports] : after.dependencies) {
      if (!before.dependencies.contains(dependency)) {
        overlay.added_dependents[dependency].insert(importer);
      }
    }
    // Every importer with a record is entered, even when its keys come out unchanged.
    overlay.reresolved_files.insert_or_assign(importer, std::move(after));
  }
  return overlay;
}

std::expected<void, CoreError> reresolve_file_imports(index::IndexView& view,
                                                      const GitOverlay& overlay,
                                                      index::StoredFile& record) {
  // The record's own path, module and flags stand in for the importer, as the index mapped it.
  const python::ModuleMapping importer = module_mapping_of_stored_file(record);
  // Cleared first, so stale edges, such as one to a module whose file has no record, drop out
  // unless this resolution finds them again.
  record.resolutions.clear();
  record.dependencies.clear();
  record.resolutions.reserve(record.imports.size());

  // A failing view counts the module as unknown here; the provider lookup
  // below reports the failure.
  const auto is_known_module = [&](std::string_view module) {
    // Overlay modules count as present, so a removed module resolves as it did before removal.
    if (overlay.added_module_paths.contains(module)) return true;
    auto path = view.module_path(module);
    return path && path->has_value();
  };

  for (const index::LocatedImport& located : record.imports) {
    index::LocalImportResolution resolution =
        python::resolve_static_import(importer, located.import, is_known_module);
    // A resolved module may have an indexed path, overlay paths, or both; the set joins them
    // without duplicates.
    for (const std::string& module : resolution.resolved_modules) {
      auto indexed = view.module_path(module);
      if (!indexed) return unavailable(std::move(indexed.error()));
      std::set<std::string> paths;
      if (indexed->has_value()) paths.insert(std::move(**indexed));
      if (auto added = overlay.added_module_paths.find(module);
          added != overlay.added_module_paths.end()) {
        paths.insert(added->second.begin(), added->second.end());
      }
      for (const std::string& path : paths) {
        // A file resolving its own module at its own path gets no self-edge.
        if (module == record.module && path == record.path) continue;
        std::vector<index::LocatedImport>& behind = record.dependencies[path];
        // One import appears at most once per path, while two imports of one file, such as import
        // pkg.util and from pkg import util, both stay behind the edge.
        if (!index::located_imports_contain(behind, located)) behind.push_back(located);
      }
    }
    record.resolutions.push_back(index::StoredResolution{located, std::move(resolution)});
  }
  return {};
}

python::ModuleMapping module_mapping_of_stored_file(const index::StoredFile& record) {
  python::ModuleMapping mapping;
  // Record paths are stored as slash text, so they are turned back into a path for the mapping.
  mapping.path = path_from_slash_text(record.path);
  mapping.module = record.module;
  mapping.is_package = record.is_package;
  mapping.is_test = record.is_test;
  return mapping;
}

index::StoredFile placeholder_file(const std::string& path_text,
                                   const python::ModuleMapping& mapping) {
  index::StoredFile file;
  file.path = path_text;
  file.module = mapping.module;
  file.is_package = mapping.is_package;
  file.is_test = mapping.is_test;
  // Zero size, no modification time and the hash of empty content describe a file with no bytes.
  file.state.size = 0;
  file.state.modified_ns = std::nullopt;
  file.content_hash = index::content_hash_hex("");
  return file;
}

}  // namespace kelvon::analysis
