/*
 * Builds a repository's whole index in memory. prepare discovers the Python files, infers source
 * roots from the discovered and extra paths, and maps each file to a module; it sets aside a
 * mapping or duplicate-module failure for run. run reads, hashes and parses each file in path-text
 * order, resolves its imports against the module index, and hands each record to a sink, while
 * reporting errors in discovery order. scan_repository_snapshot joins the two halves into an
 * IndexSnapshot. rebuild_derived_maps and the summary helpers recompute the derived maps and
 * counts from `files` alone.
 */
#include "index/scan.h"

#include <algorithm>
#include <unordered_map>

#include "analysis/path_text.h"
#include "index/content_hash.h"
#include "python/discovery.h"
#include "python/exclusion.h"
#include "python/module_mapping.h"
#include "python/resolution.h"
#include "python/source_file.h"
#include "python/source_roots.h"
#include "python/syntax/import_extraction.h"

namespace kelvon::index {

using python::CoreError;

// The time is seconds times 10^9 plus nanoseconds in 128 bits: tv_sec 2 with tv_nsec 5 gives
// 2000000005. A negative tv_sec, meaning before 1970, leaves modified_ns absent rather than
// wrapping.
StoredFileState file_state_from_metadata(const struct stat& metadata) {
  StoredFileState state;
  state.size = static_cast<uint64_t>(metadata.st_size);
  if (metadata.st_mtim.tv_sec >= 0) {
    state.modified_ns = static_cast<unsigned __int128>(metadata.st_mtim.tv_sec) * 1'000'000'000u +
                        static_cast<unsigned __int128>(metadata.st_mtim.tv_nsec);
  }
  return state;
}

CoreError read_source_error(const std::filesystem::path& path, python::IoError error) {
  return CoreError::ReadSource{path, std::move(error)};
}

// stat follows links, and any stat failure, such as a missing path, counts as not a directory. The
// first directory found ends the loop, and an empty list gives false.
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
    // Keys are views of the relation's own map keys. std::map nodes never move on insertion, so
    // these views stay valid as the map grows.
    std::unordered_map<std::string_view, TextSet*> seen;
    void operator()(std::string_view key, std::string_view path) {
      auto hit = seen.find(key);
      if (hit == seen.end()) {
        auto it = relation.emplace(std::string(key), TextSet{}).first;
        hit = seen.emplace(it->first, &it->second).first;
      }
      TextSet& members = *hit->second;
      // Files arrive in ascending path order, so a repeat for this key can only be the last
      // member. Example: a.py with two resolutions both listing candidate "pkg" pushes "a.py"
      // once, because the second call sees it at back().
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
  // Clearing first makes this a full rebuild. With insert_or_assign, if two files claim one
  // module, the later path in byte order wins.
  snapshot.modules.clear();
  for (const auto& [path, file] : snapshot.files)
    snapshot.modules.insert_or_assign(file.module, path);
  rebuild_relation_maps(snapshot);
}

StoredSummary summarize_file(const StoredFile& file) {
  // Edges count distinct provider paths, not imports: three imports resolving into two other files
  // give 2.
  StoredSummary summary{1, 1, file.dependencies.size(), file.is_test ? 1u : 0u, 0};
  for (const StoredResolution& resolution : file.resolutions) {
    // An import is unresolved when its resolution names no module at all.
    if (resolution.resolution.resolved_modules.empty()) ++summary.unresolved_imports;
  }
  return summary;
}

StoredSummary summarize_files(const IndexSnapshot& snapshot) {
  StoredSummary summary;
  summary.python_files = snapshot.files.size();
  // Taken from the modules map rather than from one per file, so files sharing a module count it
  // once.
  summary.modules = snapshot.modules.size();
  for (const auto& [path, file] : snapshot.files) {
    const StoredSummary one = summarize_file(file);
    summary.import_edges += one.import_edges;
    summary.tests += one.tests;
    summary.unresolved_imports += one.unresolved_imports;
  }
  return summary;
}

std::expected<python::ExclusionMatcher, CoreError> configured_exclusion_matcher(
    const python::RepositoryConfiguration& configuration) {
  // A pattern that fails to compile is wrapped as ConfigError::InvalidExcludePattern.
  auto matcher = python::build_exclusion_matcher(configuration.exclude);
  if (!matcher) {
    return std::unexpected(CoreError(python::ConfigError{
        python::ConfigError::InvalidExcludePattern{std::move(matcher.error())}}));
  }
  return std::move(*matcher);
}

struct RepositoryScan::State {
  struct Entry {
    std::filesystem::path path;
    std::string module;
    bool is_package = false;
    bool is_test = false;
  };
  std::filesystem::path root;
  python::ExclusionMatcher matcher;
  std::vector<std::filesystem::path> source_roots;
  bool nested_git_entry = false;
  // Discovery order; only the files before a deferred error.
  std::vector<Entry> entries;
  // Path texts ascending, with the discovery position of each.
  std::vector<std::string> texts;
  std::vector<uint32_t> discovery_position;
  // The mapping or ambiguity failure met after `entries`, if any.
  std::optional<CoreError> deferred;
  // Module -> position in `texts`.
  std::unordered_map<std::string_view, uint32_t> module_index;
};

// These are defined here, where State is complete, so unique_ptr<State> can be moved and
// destroyed.
RepositoryScan::RepositoryScan(std::unique_ptr<State> state) : state_(std::move(state)) {}
RepositoryScan::RepositoryScan(RepositoryScan&&) noexcept = default;
RepositoryScan& RepositoryScan::operator=(RepositoryScan&&) noexcept = default;
RepositoryScan::~RepositoryScan() = default;

const std::vector<std::filesystem::path>& RepositoryScan::source_roots() const {
  return state_->source_roots;
}
const std::vector<std::string>& RepositoryScan::path_texts() const { return state_->texts; }
const python::ExclusionMatcher& RepositoryScan::matcher() const { return state_->matcher; }
bool RepositoryScan::met_nested_git_entry() const { return state_->nested_git_entry; }

// The keys view State's entries and the values view its texts, so the pairs live only as long as
// this scan. module_index is left empty after a deferred failure, and then this returns nothing.
std::vector<std::pair<std::string_view, std::string_view>> RepositoryScan::modules() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(state_->module_index.size());
  for (const auto& [module, position] : state_->module_index) {
    out.emplace_back(module, state_->texts[position]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<RepositoryScan, CoreError> RepositoryScan::prepare(
    const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths) {
  auto matcher = configured_exclusion_matcher(configuration);
  // Failures come in this order: a bad exclude pattern, a discovery error, then no Python files at
  // all.
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  auto discovered = python::discover_python_files(root, *matcher);
  if (!discovered) return std::unexpected(CoreError(std::move(discovered.error())));
  std::vector<std::filesystem::path>& paths = discovered->files;
  if (paths.empty()) return std::unexpected(CoreError(CoreError::NoPythonFiles{root}));

  // Known paths: the discovered ones with the extra ones, each once, in
  // path-text order.
  std::vector<std::filesystem::path> known(paths.begin(), paths.end());
  // Extra paths join only this list for root inference; they are never read or indexed.
  known.insert(known.end(), extra_paths.begin(), extra_paths.end());
  std::sort(known.begin(), known.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  // Sorting first lets std::unique drop adjacent duplicates.
  known.erase(std::unique(known.begin(), known.end()), known.end());

  auto roots = python::resolve_configured_roots(configuration, root, known);
  if (!roots) return std::unexpected(CoreError(std::move(roots.error())));
  // Only the discovered list is kept past root inference, so the merged copy is freed at once.
  known.clear();
  known.shrink_to_fit();

  auto state = std::make_unique<State>();
  state->root = root;
  state->matcher = std::move(*matcher);
  state->source_roots = roots->source_roots;
  state->nested_git_entry = discovered->nested_git_entry;
  state->entries.reserve(paths.size());
  std::unordered_map<std::string, uint32_t> registered;  // module -> discovery position
  registered.reserve(paths.size());
  // The loop stops at the first mapping failure or duplicate module. `entries` then holds only the
  // files before it, and the error waits in `deferred` so run can put an earlier read failure
  // first.
  for (std::filesystem::path& path : paths) {
    auto mapping = python::module_for_python_path(*roots, path);
    if (!mapping) {
      state->deferred = CoreError(std::move(mapping.error()));
      break;
    }
    const auto position = static_cast<uint32_t>(state->entries.size());
    // try_emplace keeps the first claimant. Example: a/m.py then b/m.py both mapping to "m" give
    // AmbiguousModule naming a/m.py and then b/m.py.
    auto [earlier, inserted] = registered.try_emplace(mapping->module, position);
    if (!inserted) {
      state->deferred = CoreError(
          CoreError::AmbiguousModule{mapping->module, state->entries[earlier->second].path, path});
      break;
    }
    state->entries.push_back(State::Entry{std::move(path), std::move(mapping->module),
                                          mapping->is_package, mapping->is_test});
  }

  std::vector<std::pair<std::string, uint32_t>> texts;
  texts.reserve(state->entries.size());
  for (uint32_t i = 0; i < state->entries.size(); ++i) {
    texts.emplace_back(analysis::portable_path_text(state->entries[i].path), i);
  }
  // Sorting (text, discovery position) pairs puts texts in byte order; identical texts keep
  // discovery order.
  std::sort(texts.begin(), texts.end());
  state->texts.reserve(texts.size());
  state->discovery_position.reserve(texts.size());
  // text_position is the inverse of discovery_position. Example: entries b.py (0) and a.py (1)
  // give texts [a.py, b.py], discovery_position [1, 0] and text_position [1, 0].
  std::vector<uint32_t> text_position(texts.size());
  for (auto& [text, position] : texts) {
    text_position[position] = static_cast<uint32_t>(state->texts.size());
    state->texts.push_back(std::move(text));
    state->discovery_position.push_back(position);
  }
  // The index is built only when nothing is deferred, because run then returns before resolving
  // anything. Its keys view entry modules, which no longer move.
  if (!state->deferred) {
    state->module_index.reserve(state->entries.size());
    for (uint32_t i = 0; i < state->entries.size(); ++i) {
      state->module_index.emplace(state->entries[i].module, text_position[i]);
    }
  }
  return RepositoryScan(std::move(state));
}

namespace {

// One file read, hashed and parsed; its resolutions are filled afterwards.
std::expected<StoredFile, CoreError> read_stored_file(const std::filesystem::path& root,
                                                      const std::filesystem::path& path,
                                                      python::SourceFile& source) {
  // The shared buffer is overwritten; the read fills source.text and source.metadata, which the
  // hash, the parse and the state then use.
  if (auto read = python::read_utf8_source_file(root / path, source); !read) {
    return std::unexpected(read_source_error(path, std::move(read.error())));
  }
  StoredFile file;
  file.content_hash = content_hash_hex(source.text);
  auto imports = python::syntax::extract_static_imports(source.text, path);
  if (!imports) return std::unexpected(CoreError(std::move(imports.error())));
  file.imports = std::move(*imports);
  file.state = file_state_from_metadata(source.metadata);
  return file;
}

}  // namespace

std::expected<bool, CoreError> RepositoryScan::run(const FileSink& take) {
  State& s = *state_;
  python::SourceFile source;  // one buffer for every file's bytes

  // The first failure in discovery order among the files before `limit`,
  // or none. Only met on the way to an error, so files may be read twice.
  const auto first_failure_before = [&](uint32_t limit) -> std::optional<CoreError> {
    // Files are re-read, re-hashed and re-parsed only to find a failure; successful results are
    // dropped.
    for (uint32_t i = 0; i < limit; ++i) {
      auto file = read_stored_file(s.root, s.entries[i].path, source);
      if (!file) return std::move(file.error());
    }
    return std::nullopt;
  };

  // With a deferred failure no record reaches `take`. A read or parse failure among the mapped
  // files wins; otherwise the deferred error is returned.
  if (s.deferred) {
    if (auto failure = first_failure_before(static_cast<uint32_t>(s.entries.size()))) {
      return std::unexpected(std::move(*failure));
    }
    return std::unexpected(std::move(*s.deferred));
  }

  for (size_t index = 0; index < s.texts.size(); ++index) {
    const uint32_t position = s.discovery_position[index];
    State::Entry& entry = s.entries[position];
    auto file = read_stored_file(s.root, entry.path, source);
    if (!file) {
      // Files before this one in discovery order may come later by text.
      if (auto earlier = first_failure_before(position))
        return std::unexpected(std::move(*earlier));
      return std::unexpected(std::move(file.error()));
    }
    // The path text is the key the files map and the provider lookup use, so it is taken from
    // `texts` rather than recomputed.
    file->path = s.texts[index];
    file->module = entry.module;
    file->is_package = entry.is_package;
    file->is_test = entry.is_test;

    const python::ModuleMapping importer{entry.path, file->module, file->is_package, file->is_test};
    // The provider returns a pointer into `texts`; resolve_stored_imports copies that text into
    // the dependency keys.
    resolve_stored_imports(*file, importer, [&](std::string_view module) -> const std::string* {
      const auto provider = s.module_index.find(module);
      return provider == s.module_index.end() ? nullptr : &s.texts[provider->second];
    });
    // When the sink returns false, the scan ends with the value false, and files later in text
    // order are never read.
    if (!take(index, std::move(*file))) return false;
  }
  return true;
}

std::expected<IndexSnapshot, CoreError> scan_repository_snapshot(
    const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths) {
  auto scan = RepositoryScan::prepare(root, configuration, extra_paths);
  if (!scan) return std::unexpected(std::move(scan.error()));
  IndexSnapshot snapshot;
  // run hands records over in ascending text order, so each hint at end() is exact.
  snapshot.source_roots = scan->source_roots();
  auto done = scan->run([&](size_t index, StoredFile&& file) {
    snapshot.files.emplace_hint(snapshot.files.end(), scan->path_texts()[index], std::move(file));
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  // modules() is sorted by module, so appending with the end hint keeps the map built in order.
  for (const auto& [module, path] : scan->modules()) {
    snapshot.modules.emplace_hint(snapshot.modules.end(), module, path);
  }
  // Only the relation maps are derived here, because modules came from the scan. Their sets view
  // this snapshot's own file keys.
  rebuild_relation_maps(snapshot);
  return snapshot;
}

}  // namespace kelvon::index
