#include "index/incremental_refresh.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/path_text.h"
#include "index/content_hash.h"
#include "index/scan.h"
#include "python/discovery.h"
#include "python/exclusion.h"
#include "python/module_mapping.h"
#include "python/resolution.h"
#include "python/source_file.h"
#include "python/source_roots.h"
#include "python/syntax/import_extraction.h"

namespace kelvon::index {

using python::CoreError;

std::expected<std::optional<std::string>, std::string> lookup_module_in_view(
    IndexView& view, std::string_view module) {
  return view.module_path(module);
}

namespace {

using PendingFiles = std::map<std::string, std::optional<StoredFile>>;

bool missing_entry(int error) {
  // A folder on the way that became a file gives ENOTDIR where a rebuild
  // would simply not find the file.
  return error == ENOENT || error == ENOTDIR;
}

// The metadata of a candidate that a full scan would index, or none when it
// is gone. The walk never follows a link and indexes regular files only, so
// neither the file nor any folder between it and the root may be a link.
std::expected<std::optional<struct stat>, CoreError> probe_candidate(
    const std::filesystem::path& root, const std::filesystem::path& relative) {
  const auto fail = [&](int error) {
    return std::unexpected(read_source_error(relative, python::IoError::from_errno(error)));
  };
  struct stat metadata;
  if (::lstat((root / relative).c_str(), &metadata) != 0) {
    if (missing_entry(errno)) return std::nullopt;
    return fail(errno);
  }
  if (!S_ISREG(metadata.st_mode)) return std::nullopt;
  std::filesystem::path folder = root;
  const auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    folder /= *part;
    struct stat step;
    if (::lstat(folder.c_str(), &step) != 0) {
      if (missing_entry(errno)) return std::nullopt;
      return fail(errno);
    }
    if (!S_ISDIR(step.st_mode)) return std::nullopt;
  }
  return metadata;
}

// The module-known test and the provider lookup of re-resolution: pending
// claims and vacancies first, then the store. Re-resolved importers share
// most of their dotted prefixes, so each store answer is kept; a failed
// lookup counts as no module, as the refresh prescribes.
class ModuleLookup {
 public:
  ModuleLookup(IndexView& view, const PendingModules& pending) : view_(view), pending_(pending) {}

  const std::optional<std::string>& provider(std::string_view module) {
    const std::string key(module);
    if (const auto it = pending_.find(key); it != pending_.end()) return it->second;
    if (const auto it = stored_.find(key); it != stored_.end()) return it->second;
    auto found = lookup_module_in_view(view_, module);
    std::optional<std::string> value = found ? std::move(*found) : std::nullopt;
    return stored_.emplace(key, std::move(value)).first->second;
  }

 private:
  IndexView& view_;
  const PendingModules& pending_;
  std::unordered_map<std::string, std::optional<std::string>> stored_;
};

void resolve_record(StoredFile& file, ModuleLookup& modules) {
  const python::ModuleMapping importer{analysis::path_from_slash_text(file.path), file.module,
                                       file.is_package, file.is_test};
  resolve_stored_imports(file, importer, [&](std::string_view module) -> const std::string* {
    const std::optional<std::string>& provider = modules.provider(module);
    return provider ? &*provider : nullptr;
  });
}

std::set<std::string_view> candidate_modules_of(const std::optional<StoredFile>& record) {
  std::set<std::string_view> modules;
  if (!record) return modules;
  for (const StoredResolution& resolution : record->resolutions) {
    modules.insert(resolution.resolution.candidate_modules.begin(),
                   resolution.resolution.candidate_modules.end());
  }
  return modules;
}

// Calls `emit(key, in_second)` for every key of exactly one of two ordered
// ranges of keys, in ascending order.
template <typename A, typename B, typename Emit>
void for_each_key_in_one(const A& first, const B& second, Emit emit) {
  auto a = first.begin();
  auto b = second.begin();
  while (a != first.end() || b != second.end()) {
    if (b == second.end() || (a != first.end() && *a < *b)) {
      emit(*a++, false);
    } else if (a == first.end() || *b < *a) {
      emit(*b++, true);
    } else {
      ++a;
      ++b;
    }
  }
}

std::vector<std::string_view> dependency_keys(const std::optional<StoredFile>& record) {
  std::vector<std::string_view> keys;
  if (!record) return keys;
  for (const auto& [path, imports] : record->dependencies) keys.push_back(path);
  return keys;
}

void subtract(uint64_t& total, uint64_t amount) { total = amount > total ? 0 : total - amount; }

// One candidate path as steps 1 to 3 see it.
struct Candidate {
  std::string text;
  std::filesystem::path path;
  std::optional<StoredFile> previous;
  std::optional<std::string> module;  // none when the file is gone or maps to none
  std::optional<StoredFile> fresh;    // none when the file is gone or failed
};

// The steps of one file in the full scan, in the order it takes them.
enum class ScanStep : uint8_t { Mapping, Claim, Read, Parse };

// The error a full scan of the same tree would report, whatever order the
// refresh meets failures in: the scan goes through the files in path order
// and stops at the first step that fails, so an error at a file that comes
// first in path order wins, and within a file the earlier step.
class FirstScanFailure {
 public:
  void offer(std::string_view text, ScanStep step, CoreError error) {
    if (error_ && !(text == text_ ? step < step_ : python::precedes_in_path_order(text, text_))) {
      return;
    }
    text_ = std::string(text);
    step_ = step;
    error_ = std::move(error);
  }
  // Whether the kept failure comes before every step of the file `text`.
  bool comes_before(std::string_view text) const {
    return error_ && python::precedes_in_path_order(text_, text);
  }
  std::optional<CoreError>& error() { return error_; }

 private:
  std::string text_;
  ScanStep step_ = ScanStep::Mapping;
  std::optional<CoreError> error_;
};

// Whether the full scan would find any Python file, for the one error it
// reports before looking at files (the roots): without any, it reports
// NoPythonFiles instead. A stored file that is no candidate is still there.
std::expected<bool, RefreshFailure> any_python_file_left(Store& store,
                                                         const std::filesystem::path& root,
                                                         const python::ExclusionMatcher& matcher,
                                                         const IndexMetadata& stored,
                                                         const GitDelta& delta) {
  auto transaction = store.begin_read();
  if (!transaction) return std::unexpected(IndexReadFailed{std::move(transaction.error())});
  StoreIndexView view(*transaction);
  uint64_t stored_candidates = 0;
  for (const std::string& text : delta.candidate_paths) {
    if (!text.ends_with(".py")) continue;
    auto previous = view.stored_file(text);
    if (!previous) return std::unexpected(IndexReadFailed{std::move(previous.error())});
    if (*previous) ++stored_candidates;
    const std::filesystem::path path = analysis::path_from_slash_text(text);
    if (!python::is_indexable_python_path(path, matcher)) continue;
    if (delta.walk_missed(text)) continue;
    auto metadata = probe_candidate(root, path);
    if (!metadata || *metadata) return true;
  }
  return stored.summary.python_files > stored_candidates;
}

}  // namespace

std::expected<IndexUpdate, RefreshFailure> refresh_index_incrementally(
    Store& store, const std::filesystem::path& root,
    const python::RepositoryConfiguration& configuration, const IndexMetadata& stored,
    const GitDelta& delta, std::span<const std::filesystem::path> extra_paths) {
  auto matcher = configured_exclusion_matcher(configuration);
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  auto roots = python::resolve_configured_roots(configuration, root, extra_paths);
  if (!roots) {
    auto left = any_python_file_left(store, root, *matcher, stored, delta);
    if (!left) return std::unexpected(std::move(left.error()));
    if (!*left) return std::unexpected(CoreError(CoreError::NoPythonFiles{root}));
    return std::unexpected(CoreError(std::move(roots.error())));
  }
  if (stored.source_roots.size() != roots->source_roots.size()) {
    return std::unexpected(SourceRootsChanged{});
  }
  for (size_t i = 0; i < stored.source_roots.size(); ++i) {
    if (analysis::path_from_slash_text(stored.source_roots[i]) != roots->source_roots[i]) {
      return std::unexpected(SourceRootsChanged{});
    }
  }
  auto transaction = store.begin_read();
  if (!transaction) return std::unexpected(IndexReadFailed{std::move(transaction.error())});
  StoreIndexView view(*transaction);
  const auto read_failed = [](std::string detail) {
    return std::unexpected(RefreshFailure(IndexReadFailed{std::move(detail)}));
  };

  std::vector<std::string_view> texts;
  for (const std::string& text : delta.candidate_paths) {
    if (text.ends_with(".py")) texts.push_back(text);
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());

  // Step 1: read and hash every candidate that is still indexable. A
  // failure does not end the refresh here: one met later may come first in
  // the scan's order.
  std::vector<Candidate> candidates;
  candidates.reserve(texts.size());
  FirstScanFailure failure;
  python::SourceFile source;
  for (std::string_view text : texts) {
    Candidate& candidate = candidates.emplace_back();
    candidate.text = std::string(text);
    candidate.path = analysis::path_from_slash_text(text);
    auto previous = view.stored_file(text);
    if (!previous) return read_failed(std::move(previous.error()));
    candidate.previous = std::move(*previous);

    if (!python::is_indexable_python_path(candidate.path, *matcher)) continue;
    if (delta.walk_missed(text)) continue;
    auto metadata = probe_candidate(root, candidate.path);
    if (metadata && !*metadata) continue;

    auto mapping = python::module_for_python_path(*roots, candidate.path);
    if (!mapping) {
      failure.offer(text, ScanStep::Mapping, CoreError(std::move(mapping.error())));
      continue;
    }
    candidate.module = mapping->module;
    // Past a failure only the file's module can still matter.
    if (failure.comes_before(text)) continue;
    if (!metadata) {
      failure.offer(text, ScanStep::Read, std::move(metadata.error()));
      continue;
    }
    if (auto read = python::read_utf8_source_file(root / candidate.path, source); !read) {
      failure.offer(text, ScanStep::Read,
                    read_source_error(candidate.path, std::move(read.error())));
      continue;
    }
    StoredFile file;
    file.path = candidate.text;
    file.module = std::move(mapping->module);
    file.is_package = mapping->is_package;
    file.is_test = mapping->is_test;
    file.state = file_state_from_metadata(**metadata);
    file.content_hash = content_hash_hex(source.text);
    if (candidate.previous && candidate.previous->content_hash == file.content_hash) {
      file.imports = candidate.previous->imports;
    } else {
      auto imports = python::syntax::extract_static_imports(source.text, candidate.path);
      if (!imports) {
        failure.offer(text, ScanStep::Parse, CoreError(std::move(imports.error())));
        continue;
      }
      file.imports = std::move(*imports);
    }
    candidate.fresh = std::move(file);
  }

  PendingFiles pending_files;
  PendingModules pending_modules;
  std::map<std::string, std::optional<StoredFile>> previous_records;
  std::set<std::string> affected;
  std::set<std::string> reresolve;

  // Step 2: every vacated module is free before anything claims one.
  for (const Candidate& candidate : candidates) {
    previous_records.emplace(
        candidate.text,
        candidate.previous ? std::optional(clone_stored_file(*candidate.previous)) : std::nullopt);
    if (!candidate.previous) continue;
    if (candidate.module != candidate.previous->module) {
      affected.insert(candidate.previous->module);
      pending_modules.insert_or_assign(candidate.previous->module, std::nullopt);
    }
  }

  // Every module a candidate maps to, with its holders: the candidates, and
  // the stored holder unless that is a candidate itself. Each clash is
  // offered, as the scan reports the one whose later file comes first.
  std::map<std::string_view, std::vector<const Candidate*>> claimants;
  for (const Candidate& candidate : candidates) {
    if (candidate.module) claimants[*candidate.module].push_back(&candidate);
  }
  for (const auto& [module, claiming] : claimants) {
    std::vector<std::string> holders;
    for (const Candidate* candidate : claiming) holders.push_back(candidate->text);
    const bool held_by_candidate =
        pending_modules.contains(std::string(module)) ||
        std::any_of(claiming.begin(), claiming.end(), [&](const Candidate* candidate) {
          return candidate->previous && candidate->previous->module == module;
        });
    if (!held_by_candidate) {
      auto holder = view.module_path(module);
      if (!holder) return read_failed(std::move(holder.error()));
      if (*holder && !std::binary_search(texts.begin(), texts.end(), **holder)) {
        holders.push_back(std::move(**holder));
      }
    }
    if (holders.size() < 2) continue;
    std::sort(holders.begin(), holders.end(), [](const std::string& a, const std::string& b) {
      return python::precedes_in_path_order(a, b);
    });
    failure.offer(holders[1], ScanStep::Claim,
                  CoreError(CoreError::AmbiguousModule{
                      std::string(module), analysis::path_from_slash_text(holders[0]),
                      analysis::path_from_slash_text(holders[1])}));
  }
  if (failure.error()) return std::unexpected(std::move(*failure.error()));

  // Step 3: claims, now known to be free, and what each candidate keeps of
  // its stored record.
  const auto changed_file = [&](Candidate& candidate) {
    StoredFile& fresh = *candidate.fresh;
    const StoredFile& previous = *candidate.previous;
    if (fresh.content_hash == previous.content_hash) {
      fresh.resolutions = previous.resolutions;
      fresh.dependencies = previous.dependencies;
    } else if (located_imports_equal(fresh.imports, previous.imports) &&
               fresh.module == previous.module && fresh.is_package == previous.is_package) {
      fresh.resolutions = previous.resolutions;
      fresh.dependencies = previous.dependencies;
    } else {
      reresolve.insert(candidate.text);
    }
    if (!stored_file_equals(fresh, previous)) {
      pending_files.insert_or_assign(candidate.text, std::move(fresh));
    }
  };
  for (Candidate& candidate : candidates) {
    if (candidate.previous && candidate.fresh) {
      if (candidate.fresh->module != candidate.previous->module) {
        const std::string& module = candidate.fresh->module;
        affected.insert(module);
        pending_modules.insert_or_assign(module, candidate.text);
        reresolve.insert(candidate.text);
      }
      changed_file(candidate);
    } else if (candidate.previous) {
      pending_files.insert_or_assign(candidate.text, std::nullopt);
    } else if (candidate.fresh) {
      const std::string& module = candidate.fresh->module;
      affected.insert(module);
      pending_modules.insert_or_assign(module, candidate.text);
      reresolve.insert(candidate.text);
      pending_files.insert_or_assign(candidate.text, std::move(candidate.fresh));
    }
  }

  // Step 4: the stored importers of every module that appeared, vanished or
  // moved.
  for (const std::string& module : affected) {
    auto importers = view.candidate_importers(module);
    if (!importers) return read_failed(std::move(importers.error()));
    for (std::string& importer : *importers) {
      const auto pending = pending_files.find(importer);
      if (pending != pending_files.end() && !pending->second) continue;
      reresolve.insert(std::move(importer));
    }
  }

  // Step 5: re-resolution against the pending modules over the stored ones.
  ModuleLookup modules(view, pending_modules);
  for (const std::string& text : reresolve) {
    auto pending = pending_files.find(text);
    StoredFile record;
    if (pending != pending_files.end() && pending->second) {
      record = std::move(*pending->second);
    } else {
      auto read = view.stored_file(text);
      if (!read) return read_failed(std::move(read.error()));
      if (!*read) return read_failed("no stored record for `" + text + "`");
      record = std::move(**read);
    }
    auto previous = previous_records.find(text);
    if (previous == previous_records.end()) {
      previous = previous_records.emplace(text, clone_stored_file(record)).first;
    }
    resolve_record(record, modules);
    if (previous->second && stored_file_equals(record, *previous->second)) {
      if (pending != pending_files.end()) pending_files.erase(pending);
    } else {
      pending_files.insert_or_assign(text, std::move(record));
    }
  }

  // Steps 6 and 7: composite-key changes and the adjusted summary.
  IndexUpdate update;
  StoredSummary summary = stored.summary;
  for (const auto& [text, fresh] : pending_files) {
    const std::optional<StoredFile>& old = previous_records.at(text);
    for_each_key_in_one(dependency_keys(old), dependency_keys(fresh),
                        [&, &text = text](std::string_view dependency, bool present) {
                          update.reverse_changes.emplace(std::pair(std::string(dependency), text),
                                                         present);
                        });
    for_each_key_in_one(candidate_modules_of(old), candidate_modules_of(fresh),
                        [&, &text = text](std::string_view module, bool present) {
                          update.candidate_changes.emplace(std::pair(std::string(module), text),
                                                           present);
                        });
    if (old) {
      const StoredSummary counts = summarize_file(*old);
      subtract(summary.python_files, counts.python_files);
      subtract(summary.modules, counts.modules);
      subtract(summary.import_edges, counts.import_edges);
      subtract(summary.tests, counts.tests);
      subtract(summary.unresolved_imports, counts.unresolved_imports);
    }
    if (fresh) {
      const StoredSummary counts = summarize_file(*fresh);
      summary.python_files += counts.python_files;
      summary.modules += counts.modules;
      summary.import_edges += counts.import_edges;
      summary.tests += counts.tests;
      summary.unresolved_imports += counts.unresolved_imports;
    }
  }
  if (summary.python_files == 0) return std::unexpected(CoreError(CoreError::NoPythonFiles{root}));

  // Step 8: the metadata, untouched only when nothing at all changed.
  const bool same_baseline =
      stored.git_baseline && git_baseline_equals(*stored.git_baseline, delta.baseline);
  update.new_metadata = clone_index_metadata(stored);
  if (!same_baseline || !pending_files.empty() || !pending_modules.empty()) {
    if (update.new_metadata.generation != UINT64_MAX) ++update.new_metadata.generation;
    update.new_metadata.summary = summary;
    update.new_metadata.git_baseline = delta.baseline;
    update.metadata_changed = true;
  }
  update.file_changes = std::move(pending_files);
  update.module_changes = std::move(pending_modules);
  return update;
}

}  // namespace kelvon::index
