/*
 * Stores and reads the index's tables in a key-value store. Each relation pair is one key made of
 * two texts joined by a zero byte, with a single zero byte as its value, so all pairs with the
 * same first text share a prefix and can be read back as a run. write_index_changes applies an
 * incremental update in one write transaction, covering metadata, file records, modules and then
 * both relations, and commits only after all of them succeed. Each writer reports the bytes it put
 * in.
 */
#include "index/index_store.h"

#include "index/record_json.h"

namespace kelvon::index {
namespace {

// The length must be given: built from "\0" alone, the view would stop at the zero byte and be
// empty.
constexpr std::string_view kZeroByte{"\0", 1};

// Writes one relation's changes: present pairs inserted, absent ones removed.
std::expected<std::uint64_t, std::string> write_pair_changes(
    WriteTransaction& transaction, std::string_view table_name,
    const std::map<std::pair<std::string, std::string>, bool>& changes) {
  // An empty change set opens no table and adds no bytes.
  if (changes.empty()) return 0;
  auto table = transaction.open_table(table_name);
  if (!table) return std::unexpected(std::move(table.error()));
  std::uint64_t written = 0;
  std::string key;
  // The map is ordered by pair, so changes are applied in key order; true inserts the pair and
  // false removes it.
  for (const auto& [pair, present] : changes) {
    key = composite_index_key(pair.first, pair.second);
    if (present) {
      if (auto done = table->insert(key, kZeroByte); !done) return std::unexpected(done.error());
      // Counts the key plus its one value byte, as insert_composite_key does; removals add
      // nothing.
      written += key.size() + 1;
    } else {
      if (auto done = table->remove(key); !done) return std::unexpected(done.error());
    }
  }
  return written;
}

}  // namespace

// For ("lib", "a.py") this gives "lib", a zero byte, then "a.py", for a size of 3 + 1 + 4 = 8.
std::string composite_index_key(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back('\0');
  key.append(second);
  return key;
}

std::expected<std::uint64_t, std::string> insert_composite_key(WriteTable& table,
                                                               std::string_view first,
                                                               std::string_view second) {
  const std::string key = composite_index_key(first, second);
  if (auto done = table.insert(key, kZeroByte); !done) return std::unexpected(done.error());
  // For the 8-byte key above, this returns 9, which includes the value byte.
  return key.size() + 1;
}

std::expected<std::vector<std::string>, std::string> read_composite_suffixes(
    ReadTransaction& transaction, std::string_view table_name, std::string_view first) {
  auto table = transaction.open_table(table_name);
  if (!table) return std::unexpected(std::move(table.error()));
  // The prefix includes the zero byte, so reading "lib" selects keys that begin with "lib" and a
  // zero byte, and not "lib2" ones, whose next byte is '2'.
  const std::string prefix = composite_index_key(first, "");
  auto cursor = table->range_from(prefix);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  std::vector<std::string> seconds;
  for (;;) {
    auto more = cursor->next();
    if (!more) return std::unexpected(std::move(more.error()));
    // next fails, returns false when no keys remain, or returns true when it stands on a key; the
    // loop also ends at the first key outside the prefix.
    if (!*more) break;
    const std::string_view key = cursor->key();
    if (!key.starts_with(prefix)) break;
    // Keeps only the second text, so "lib", a zero byte, then "a.py" yields "a.py".
    seconds.emplace_back(key.substr(prefix.size()));
  }
  return seconds;
}

// Has three outcomes: an error text, nullopt when no metadata key is stored, or the decoded
// metadata. A value that fails to decode is an error, not nullopt.
std::expected<std::optional<IndexMetadata>, std::string> read_index_metadata(Store& store) {
  auto transaction = store.begin_read();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto table = transaction->open_table(METADATA_TABLE);
  if (!table) return std::unexpected(std::move(table.error()));
  auto value = table->get(INDEX_METADATA_KEY);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::nullopt;
  auto metadata = decode_index_metadata(**value);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  return std::optional<IndexMetadata>(std::move(*metadata));
}

std::expected<std::uint64_t, std::string> write_index_changes(Store& store,
                                                              const IndexUpdate& update) {
  auto transaction = store.begin_write();
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::uint64_t written = 0;

  if (update.metadata_changed) {
    auto table = transaction->open_table(METADATA_TABLE);
    if (!table) return std::unexpected(std::move(table.error()));
    auto bytes = put_index_metadata(*table, update.new_metadata);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    written += *bytes;
  }

  if (!update.file_changes.empty()) {
    auto table = transaction->open_table(FILES_TABLE);
    if (!table) return std::unexpected(std::move(table.error()));
    for (const auto& [path, record] : update.file_changes) {
      // A present record is written, while an empty one removes the path's record.
      if (record) {
        auto bytes = put_stored_file(*table, path, *record);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        written += *bytes;
      } else if (auto done = table->remove(path); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }

  if (!update.module_changes.empty()) {
    auto table = transaction->open_table(MODULES_TABLE);
    if (!table) return std::unexpected(std::move(table.error()));
    for (const auto& [module, path] : update.module_changes) {
      // An empty path removes the module's entry instead of writing it.
      if (path) {
        auto bytes = put_json_text(*table, module, *path);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        written += *bytes;
      } else if (auto done = table->remove(module); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }

  // The relations are written last, and an empty change map skips its table.
  auto reverse = write_pair_changes(*transaction, REVERSE_TABLE, update.reverse_changes);
  if (!reverse) return std::unexpected(std::move(reverse.error()));
  written += *reverse;
  auto candidates = write_pair_changes(*transaction, CANDIDATES_TABLE, update.candidate_changes);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  written += *candidates;

  // An error returned above leaves the transaction uncommitted.
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return written;
}

}  // namespace kelvon::index
