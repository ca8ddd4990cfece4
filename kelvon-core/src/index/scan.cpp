#include "index/scan.h"

#include <algorithm>
#include <unordered_map>

#include "analysis/path_text.h"
#include "index/content_hash.h"
#include "python/discovery.h"
#include "python/exclusion.h"
#include "python/import_extraction.h"
#include "python/module_mapping.h"
#include "python/resolution.h"
#include "python/source_file.h"
#include "python/source_roots.h"

namespace kelvon::index {

using python::CoreError;

StoredFileState file_state_from_metadata(const struct stat& metadata) {
  StoredFileState state;
  state.size = static_cast<uint64_t>(metadata.st_size);
  if (metadata.st_mtim.tv_sec >= 0) {
    state.modified_ns =
        static_cast<unsigned __int128>(metadata.st_mtim.tv_sec) * 1'000'000'000u +
        static_cast<unsigned __int128>(metadata.st_mtim.tv_nsec);
  }
  return state;
}

CoreError read_source_error(const std::filesystem::path& path, python::IoError error) {
  return CoreError::ReadSource{path, std::move(error)};
}

bool any_path_is_directory(const std::filesystem::path& root, std::span<const std::string> texts) {
  for (const std::string& text : texts) {
    struct stat st;
    const std::filesystem::path full = root / analysis::path_from_slash_text(text);
    if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

namespace {

// Fills `reverse` and `candidates` from `files`. Files come in path order,
// so each set grows at its end and stays sorted; a hash of the keys seen
// so far spares the ordered map's long-prefix comparisons.
void rebuild_relation_maps(IndexSnapshot& snapshot) {
  snapshot.reverse.clear();
  snapshot.candidates.clear();
  using Relation = std::map<std::string, TextSet, std::less<>>;
  struct Adder {
    Relation& relation;
    std::unordered_map<std::string_view, TextSet*> seen;
    void operator()(std::string_view key, std::string_view path) {
      auto hit = seen.find(key);
      if (hit == seen.end()) {
        auto it = relation.emplace(std::string(key), TextSet{}).first;
        hit = seen.emplace(it->first, &it->second).first;
      }
      TextSet& members = *hit->second;
      if (members.empty() || members.back() != path) members.push_back(path);
    }
  };
  Adder reverse{snapshot.reverse, {}};
  Adder candidates{snapshot.candidates, {}};
  for (const auto& [path, file] : snapshot.files) {
    for (const auto& [dependency, imports] : file.dependencies) reverse(dependency, path);
    for (const StoredResolution& resolution : file.resolutions) {
      for (const std::string& module : resolution.resolution.candidate_modules) {
        candidates(module, path);
      }
    }
  }
}

}  // namespace

void rebuild_derived_maps(IndexSnapshot& snapshot) {
  snapshot.modules.clear();
  for (const auto& [path, file] : snapshot.files) snapshot.modules.insert_or_assign(file.module, path);
  rebuild_relation_maps(snapshot);
}

StoredSummary summarize_files(const IndexSnapshot& snapshot) {
  StoredSummary summary;
  summary.python_files = snapshot.files.size();
  summary.modules = snapshot.modules.size();
  for (const auto& [path, file] : snapshot.files) {
    summary.import_edges += file.dependencies.size();
    if (file.is_test) ++summary.tests;
    for (const StoredResolution& resolution : file.resolutions) {
      if (resolution.resolution.resolved_modules.empty()) ++summary.unresolved_imports;
    }
  }
  return summary;
}

namespace {

// Module name -> path text of its file. Resolution asks it once per dotted
// prefix of every import; hashing beats the ordered map, whose keys share
// long dotted prefixes.
using ModuleIndex = std::unordered_map<std::string_view, const std::string*>;

// Fills the resolutions and dependencies of one file against the modules.
void resolve_file_imports(StoredFile& file, const ModuleIndex& modules) {
  python::ModuleMapping importer{analysis::path_from_slash_text(file.path), file.module,
                                 file.is_package, file.is_test};
  file.resolutions.clear();
  file.dependencies.clear();
  file.resolutions.reserve(file.imports.size());
  const auto known = [&](std::string_view module) { return modules.contains(module); };
  for (const LocatedImport& located : file.imports) {
    LocalImportResolution resolution =
        python::resolve_static_import(importer, located.import, known);
    for (const std::string& module : resolution.resolved_modules) {
      const auto provider = modules.find(module);
      if (provider == modules.end() || module == file.module) continue;
      std::vector<LocatedImport>& behind = file.dependencies[*provider->second];
      if (!located_imports_contain(behind, located)) behind.push_back(located);
    }
    file.resolutions.push_back(StoredResolution{located, std::move(resolution)});
  }
}

}  // namespace

std::expected<IndexSnapshot, CoreError> scan_repository_snapshot(
    const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths) {
  auto matcher = python::build_exclusion_matcher(configuration.exclude);
  if (!matcher) {
    return std::unexpected(
        CoreError(python::ConfigError{python::ConfigError::InvalidExcludePattern{matcher.error()}}));
  }
  auto discovered = python::discover_python_files(root, *matcher);
  if (!discovered) return std::unexpected(CoreError(std::move(discovered.error())));
  const std::vector<std::filesystem::path>& paths = discovered->files;
  if (paths.empty()) return std::unexpected(CoreError(CoreError::NoPythonFiles{root}));

  // Known paths: the discovered ones with the extra ones, each once, in
  // path-text order.
  std::vector<std::filesystem::path> known(paths.begin(), paths.end());
  known.insert(known.end(), extra_paths.begin(), extra_paths.end());
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) {
    return a.native() < b.native();
  });
  known.erase(std::unique(known.begin(), known.end()), known.end());

  auto roots = python::resolve_configured_roots(configuration, root, known);
  if (!roots) return std::unexpected(CoreError(std::move(roots.error())));

  IndexSnapshot snapshot;
  snapshot.source_roots = roots->source_roots;
  std::map<std::string, std::string, std::less<>> modules;

  python::SourceFile source;  // one buffer for every file's bytes
  for (const std::filesystem::path& path : paths) {
    auto mapping = python::module_for_python_path(*roots, path);
    if (!mapping) return std::unexpected(CoreError(std::move(mapping.error())));
    std::string text = analysis::portable_path_text(path);
    auto [registered, inserted] = modules.try_emplace(mapping->module, text);
    if (!inserted) {
      return std::unexpected(CoreError(CoreError::AmbiguousModule{
          mapping->module, analysis::path_from_slash_text(registered->second), path}));
    }
    if (auto read = python::read_utf8_source_file(root / path, source); !read) {
      return std::unexpected(read_source_error(path, std::move(read.error())));
    }

    StoredFile file;
    file.path = text;
    file.module = std::move(mapping->module);
    file.is_package = mapping->is_package;
    file.is_test = mapping->is_test;
    file.content_hash = content_hash_hex(source.text);
    auto imports = python::extract_static_imports(source.text, path);
    if (!imports) return std::unexpected(CoreError(std::move(imports.error())));
    file.imports = std::move(*imports);
    file.state = file_state_from_metadata(source.metadata);
    snapshot.files.emplace(std::move(text), std::move(file));
  }

  ModuleIndex module_index;
  module_index.reserve(modules.size());
  for (const auto& [module, path] : modules) module_index.emplace(module, &path);
  for (auto& [path, file] : snapshot.files) resolve_file_imports(file, module_index);
  // The module map of the first pass is exactly the derived one: each file
  // registered its module once, and ambiguity ended the scan.
  snapshot.modules = std::move(modules);
  rebuild_relation_maps(snapshot);
  return snapshot;
}

}  // namespace kelvon::index
