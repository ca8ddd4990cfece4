// The repository index's tables over the store (store.h), and the reads and
// the incremental write that work on them.
//
// On-disk format, one SQLite file per repository (INDEX_FILE_NAME):
//   "metadata"    "current" -> compact JSON of the IndexMetadata
//   "files"       path text -> compact JSON of its StoredFile
//   "modules"     dotted module -> the providing file's path text as one JSON string
//   "reverse"     dependency path text NUL dependent path text -> one byte 0
//   "candidates"  candidate module NUL importer path text -> one byte 0
// Keys are UTF-8 texts ordered by their bytes. NUL is the smallest byte, so
// the composite keys of one first text lie together, sorted by the second
// text, and no key of another first text lies among them. The one-byte
// values are never read. The JSON forms and INDEX_SCHEMA_VERSION, which
// changes with any of this, are in records.h and record_json.h.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_update.h"
#include "index/records.h"
#include "index/store.h"

namespace kelvon::index {

inline constexpr std::string_view METADATA_TABLE = "metadata";
inline constexpr std::string_view FILES_TABLE = "files";
inline constexpr std::string_view MODULES_TABLE = "modules";
inline constexpr std::string_view REVERSE_TABLE = "reverse";
inline constexpr std::string_view CANDIDATES_TABLE = "candidates";
// All five, in the order a full rewrite deletes and writes them.
inline constexpr std::array<std::string_view, 5> INDEX_TABLES = {
    METADATA_TABLE, FILES_TABLE, MODULES_TABLE, REVERSE_TABLE, CANDIDATES_TABLE};

// `first`, one NUL byte, `second`.
std::string composite_index_key(std::string_view first, std::string_view second);

// Inserts the composite key with the value 0 into "reverse" or "candidates";
// returns the bytes written (key length + 1) or the store's failure text.
std::expected<std::uint64_t, std::string> insert_composite_key(WriteTable& table,
                                                               std::string_view first,
                                                               std::string_view second);

// Inserts one composite key per (first, second) member of `relation` (a map
// from text to an ordered set of texts), in ascending order; the total bytes
// written, or the first failure's text.
template <typename Relation>
std::expected<std::uint64_t, std::string> insert_composite_keys(WriteTable& table,
                                                                const Relation& relation) {
  std::uint64_t written = 0;
  for (const auto& [first, seconds] : relation) {
    for (const auto& second : seconds) {
      auto bytes = insert_composite_key(table, first, second);
      if (!bytes) return bytes;
      written += *bytes;
    }
  }
  return written;
}

// The second texts of every composite key of `table` that begins with
// `first` and a NUL, ascending by bytes; an empty second text included.
// Fails with the store's text, a missing table included.
std::expected<std::vector<std::string>, std::string> read_composite_suffixes(
    ReadTransaction& transaction, std::string_view table, std::string_view first);

// The stored IndexMetadata, none when "metadata" has no "current" row, or a
// failure text (a missing table, a store failure, a value that does not decode).
std::expected<std::optional<IndexMetadata>, std::string> read_index_metadata(Store& store);

// Applies `update` in one write transaction: the metadata when
// `metadata_changed`, then the files, modules, reverse and candidate changes
// in ascending order, opening only the tables that have something to write.
// Returns the bytes of all inserts (removals count nothing). On any failure
// the transaction is abandoned, the store keeps its earlier state, and the
// failure's text is returned.
std::expected<std::uint64_t, std::string> write_index_changes(Store& store,
                                                              const IndexUpdate& update);

}  // namespace kelvon::index
