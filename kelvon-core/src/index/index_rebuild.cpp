// The full rebuild streams: each record is written as the scan finishes it
// and then dropped, so a rebuild holds the paths, the modules and the two
// relations (as file positions) rather than every record. On the 13.5k-file
// tree the snapshot alone is about 130 MB; the relations are a few.
#include <algorithm>
#include <unordered_map>
#include <variant>

#include "analysis/path_text.h"
#include "index/git_baseline.h"
#include "index/index_open.h"
#include "index/index_store.h"
#include "index/record_json.h"
#include "index/scan.h"
#include "python/exclusion.h"
#include "python/syntax/parser_identity.h"

namespace kelvon::index {

using python::CoreError;

namespace {

// Dependents of each file and importers of each candidate module, as
// positions in the scan's ascending path texts. Records come in that
// order, so every list grows at its end and stays sorted.
class RelationBuilder {
 public:
  // Holds only a reference to the path texts, so the scan that owns them must outlive the builder;
  // dependents_ starts with one empty list per path, indexed by the same position as texts_.
  explicit RelationBuilder(const std::vector<std::string>& texts)
      : texts_(texts), dependents_(texts.size()) {}

  // Called once per scanned file, with position being that file's index in the path texts; it
  // records who depends on what, so the relations can be written after every record has been
  // dropped.
  void add(uint32_t position, const StoredFile& file) {
    for (const auto& [dependency, imports] : file.dependencies) {
      // Binary search over the ascending texts turns the dependency's path into its position; for
      // texts {a.py, b.py, c.py} and dependency b.py, slot 1 receives this file's position.
      const auto it = std::lower_bound(texts_.begin(), texts_.end(), dependency);
      dependents_[static_cast<size_t>(it - texts_.begin())].push_back(position);
    }
    for (const StoredResolution& resolution : file.resolutions) {
      for (const std::string& module : resolution.resolution.candidate_modules) {
        // A module not seen before gets the next free id, which is the current size of importers_,
        // and inserted tells the next line to give that id its list; the first module gets 0, the
        // second 1, and a repeat of the first gets 0 again.
        auto [it, inserted] = candidate_ids_.try_emplace(module, importers_.size());
        if (inserted) importers_.emplace_back();
        std::vector<uint32_t>& list = importers_[it->second];
        // One file can list the same candidate module under several resolutions; because positions
        // arrive in ascending order, checking the last entry is enough to keep each importer only
        // once.
        if (list.empty() || list.back() != position) list.push_back(position);
      }
    }
  }

  // Inserts one composite key per dependency and dependent pair, with the dependency's text first,
  // walking dependencies by position and each list in ascending order; it stops at the first
  // failed insert and returns its message.
  std::expected<void, std::string> write_reverse(WriteTable& table) const {
    for (size_t dependency = 0; dependency < dependents_.size(); ++dependency) {
      for (uint32_t dependent : dependents_[dependency]) {
        if (auto put = insert_composite_key(table, texts_[dependency], texts_[dependent]); !put) {
          return std::unexpected(put.error());
        }
      }
    }
    return {};
  }

  std::expected<void, std::string> write_candidates(WriteTable& table) const {
    // The ids come from an unordered map, so they are copied out and sorted by module name to fix
    // the order in which modules are written; the string views point into candidate_ids_ keys,
    // which stay alive for the whole call.
    std::vector<std::pair<std::string_view, uint32_t>> modules(candidate_ids_.begin(),
                                                               candidate_ids_.end());
    std::sort(modules.begin(), modules.end());
    for (const auto& [module, id] : modules) {
      for (uint32_t importer : importers_[id]) {
        if (auto put = insert_composite_key(table, module, texts_[importer]); !put) {
          return std::unexpected(put.error());
        }
      }
    }
    return {};
  }

 private:
  // Must be the same vector the scan reports positions against.
  const std::vector<std::string>& texts_;
  // For each path position, the positions of files that depend on it.
  std::vector<std::vector<uint32_t>> dependents_;
  // Candidate module name to its index in importers_.
  std::unordered_map<std::string, uint32_t> candidate_ids_;
  // For each module id, the positions of the files that list it as a candidate, ascending and
  // without repeats.
  std::vector<std::vector<uint32_t>> importers_;
};

// Store errors carry only text and are kept apart from CoreError, so rebuild_index_store can pass
// a scan error on unchanged but answer a store error by building in memory.
struct StoreFailure {
  std::string text;
};
using RebuildFailure = std::variant<CoreError, StoreFailure>;

std::unexpected<RebuildFailure> store_failure(std::string text) {
  return std::unexpected(RebuildFailure(StoreFailure{std::move(text)}));
}

// The identities and the configuration fingerprint recorded here are the values is_index_current
// later compares against the current build.
IndexMetadata new_metadata(const std::filesystem::path& root, std::string_view fingerprint,
                           std::string_view key, const std::vector<std::filesystem::path>& roots,
                           const StoredSummary& summary, std::optional<GitBaseline> baseline) {
  IndexMetadata metadata;
  metadata.schema_version = INDEX_SCHEMA_VERSION;
  metadata.parser = std::string(python::syntax::PARSER_IDENTITY);
  metadata.resolver = std::string(RESOLVER_IDENTITY);
  metadata.repository = std::string(key);
  metadata.repository_path = python::display_path(root);
  metadata.configuration = std::string(fingerprint);
  // A full rebuild always starts the generation count at 1.
  metadata.generation = 1;
  for (const auto& source_root : roots) {
    metadata.source_roots.push_back(analysis::portable_path_text(source_root));
  }
  metadata.summary = summary;
  metadata.git_baseline = std::move(baseline);
  return metadata;
}

// Scans and writes in one write transaction, committed only when all of it
// went in. On any failure the transaction is abandoned when this returns.
std::expected<StoredSummary, RebuildFailure> write_full_scan(Store& store, RepositoryScan& scan,
                                                             const std::filesystem::path& root,
                                                             std::string_view fingerprint,
                                                             std::string_view key) {
  // Everything below goes through this one write transaction.
  auto transaction = store.begin_write();
  if (!transaction) return store_failure(transaction.error());
  // Every index table is dropped first, so nothing from the store's earlier contents survives; the
  // result of each drop is ignored.
  for (std::string_view table : INDEX_TABLES) (void)transaction->drop_table(table);
  auto files = transaction->open_table(FILES_TABLE);
  if (!files) return store_failure(files.error());

  // Every path is counted as a Python file before the scan runs, because the texts are known up
  // front.
  const std::vector<std::string>& texts = scan.path_texts();
  StoredSummary summary;
  summary.python_files = texts.size();
  RelationBuilder relations(texts);
  std::string write_failure;
  // The callback is the only place a record is seen: its summary counts and relations are taken
  // here, it is written, and after that it is gone. Returning false stops the scan.
  auto scanned = scan.run([&](size_t index, StoredFile&& file) {
    const StoredSummary one = summarize_file(file);
    summary.import_edges += one.import_edges;
    summary.tests += one.tests;
    summary.unresolved_imports += one.unresolved_imports;
    relations.add(static_cast<uint32_t>(index), file);
    if (auto put = put_stored_file(*files, texts[index], file); !put) {
      // The callback can only return a bool, so the store's error text is kept here for the
      // caller.
      write_failure = std::move(put.error());
      return false;
    }
    return true;
  });
  // A scan error arrives as a CoreError and is passed on as one; a false result means the callback
  // stopped the scan because a write failed.
  if (!scanned) return std::unexpected(RebuildFailure(std::move(scanned.error())));
  if (!*scanned) return store_failure(std::move(write_failure));

  // The module map is read only after the scan has completed.
  const auto modules = scan.modules();
  summary.modules = modules.size();
  // A nested work tree's files are indexed but never named by the outer
  // repository's Git, so no baseline can vouch for them.
  std::optional<GitBaseline> baseline;
  if (!scan.met_nested_git_entry()) {
    // If collection fails, the metadata is simply written without a baseline.
    if (auto collected = collect_git_baseline(root, scan.matcher()))
      baseline = std::move(*collected);
  }

  // The metadata, modules and both relations are written only after every file record has gone in.
  auto metadata_table = transaction->open_table(METADATA_TABLE);
  if (!metadata_table) return store_failure(metadata_table.error());
  const IndexMetadata metadata =
      new_metadata(root, fingerprint, key, scan.source_roots(), summary, std::move(baseline));
  if (auto put = put_index_metadata(*metadata_table, metadata); !put)
    return store_failure(put.error());

  auto module_table = transaction->open_table(MODULES_TABLE);
  if (!module_table) return store_failure(module_table.error());
  for (const auto& [module, path] : modules) {
    if (auto put = put_json_text(*module_table, module, path); !put)
      return store_failure(put.error());
  }
  auto reverse = transaction->open_table(REVERSE_TABLE);
  if (!reverse) return store_failure(reverse.error());
  if (auto put = relations.write_reverse(*reverse); !put) return store_failure(put.error());
  auto candidates = transaction->open_table(CANDIDATES_TABLE);
  if (!candidates) return store_failure(candidates.error());
  if (auto put = relations.write_candidates(*candidates); !put) return store_failure(put.error());

  // Nothing is committed unless every table above was written.
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return summary;
}

}  // namespace

// Only these five fields decide whether a stored index fits; the generation, summary, source roots
// and Git baseline are not compared.
bool is_index_current(const IndexMetadata& stored, std::string_view repository_key,
                      std::string_view configuration_fingerprint) {
  return stored.schema_version == INDEX_SCHEMA_VERSION &&
         stored.parser == python::syntax::PARSER_IDENTITY && stored.resolver == RESOLVER_IDENTITY &&
         stored.repository == repository_key && stored.configuration == configuration_fingerprint;
}

// Unlike the store path, this keeps the whole snapshot in memory and computes the summary from all
// the files at once.
std::expected<OpenedIndex, CoreError> build_index_in_memory(
    const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths) {
  auto snapshot = scan_repository_snapshot(root, configuration, extra_paths);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  OpenedIndex opened;
  opened.source_roots = snapshot->source_roots;
  opened.summary = summarize_files(*snapshot);
  opened.source = IndexSource{IndexSource::Memory{std::move(*snapshot)}};
  opened.kind = IndexOpenKind::InMemory;
  return opened;
}

// The Store is taken by value so that it can be discarded and closed here. A CoreError from
// preparing or running the scan is returned as it is, while a store failure falls through to an
// in-memory build.
std::expected<OpenedIndex, CoreError> rebuild_index_store(
    Store store, const std::filesystem::path& store_file, const std::filesystem::path& root,
    const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths, std::string_view fingerprint,
    std::string_view key) {
  {
    // The scan ends with this block, so it is gone before any in-memory build makes its own.
    auto scan = RepositoryScan::prepare(root, configuration, extra_paths);
    if (!scan) return std::unexpected(std::move(scan.error()));
    auto written = write_full_scan(store, *scan, root, fingerprint, key);
    if (written) {
      OpenedIndex opened;
      opened.source = IndexSource{IndexSource::Store{store_file}};
      opened.source_roots = scan->source_roots();
      opened.summary = *written;
      opened.kind = IndexOpenKind::Rebuilt;
      return opened;
    }
    // Only a CoreError leaves here; a StoreFailure falls through to the fallback below.
    if (auto* error = std::get_if<CoreError>(&written.error())) {
      return std::unexpected(std::move(*error));
    }
  }
  // The file was due for a rewrite, so nothing worth keeping is lost; a
  // store that cannot take one (cut short, or its disk full) would only
  // fail the same way at every later open.
  store.discard();
  { Store closed = std::move(store); }
  // The store was moved into a temporary and destroyed on the line above, so it is closed before
  // the repository is scanned again, this time whole into memory.
  return build_index_in_memory(root, configuration, extra_paths);
}

}  // namespace kelvon::index
