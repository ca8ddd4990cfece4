/*
 * Rewrites the whole index from one snapshot in a single write transaction. The existing tables
 * are dropped, then the metadata, the stored files, the module map and the two composite-key
 * tables (reverse and candidates) are rebuilt in turn, and the bytes each write reports are added
 * to one total. Any failure returns early without committing.
 */
#include "index/snapshot_store.h"

#include "index/index_store.h"
#include "index/record_json.h"

namespace kelvon::index {

std::expected<uint64_t, std::string> write_snapshot_tables(Store& store,
                                                           const IndexSnapshot& snapshot,
                                                           const IndexMetadata& metadata) {
  auto transaction = store.begin_write();
  if (!transaction) return std::unexpected(transaction.error());
  for (std::string_view table : INDEX_TABLES) {
    (void)transaction->drop_table(table);
  }
  uint64_t written = 0;
  // Adds a successful write's byte count to the total. It returns false on failure, so the caller
  // can return that result's error text.
  const auto add = [&](std::expected<uint64_t, std::string> bytes) -> bool {
    if (!bytes) return false;
    written += *bytes;
    return true;
  };

  auto metadata_table = transaction->open_table(METADATA_TABLE);
  if (!metadata_table) return std::unexpected(metadata_table.error());
  if (auto bytes = put_index_metadata(*metadata_table, metadata); !add(bytes)) {
    return std::unexpected(bytes.error());
  }

  auto files = transaction->open_table(FILES_TABLE);
  if (!files) return std::unexpected(files.error());
  // The loops walk the snapshot's maps in their own order, so rows go in by ascending key.
  for (const auto& [path, file] : snapshot.files) {
    if (auto bytes = put_stored_file(*files, path, file); !add(bytes)) {
      return std::unexpected(bytes.error());
    }
  }

  auto modules = transaction->open_table(MODULES_TABLE);
  if (!modules) return std::unexpected(modules.error());
  for (const auto& [module, path] : snapshot.modules) {
    if (auto bytes = put_json_text(*modules, module, path); !add(bytes)) {
      return std::unexpected(bytes.error());
    }
  }

  auto reverse = transaction->open_table(REVERSE_TABLE);
  if (!reverse) return std::unexpected(reverse.error());
  if (auto bytes = insert_composite_keys(*reverse, snapshot.reverse); !add(bytes)) {
    return std::unexpected(bytes.error());
  }

  auto candidates = transaction->open_table(CANDIDATES_TABLE);
  if (!candidates) return std::unexpected(candidates.error());
  if (auto bytes = insert_composite_keys(*candidates, snapshot.candidates); !add(bytes)) {
    return std::unexpected(bytes.error());
  }

  // Every earlier return leaves the transaction uncommitted, and its destructor rolls it back. So
  // a failure part-way through leaves the tables as they were before the call.
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(committed.error());
  }
  return written;
}

}  // namespace kelvon::index
