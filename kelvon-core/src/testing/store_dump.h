// Test support: the whole content of an index store as ordered maps of key
// bytes to value bytes, one per table, so that two stores can be compared
// exactly, for instance a refreshed store against a fresh rebuild of the
// same tree.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "index/index_store.h"
#include "index/record_json.h"
#include "index/records.h"
#include "index/store.h"

namespace kelvon::testing {

// Key bytes -> value bytes, ascending by key bytes as the store keeps them.
using TableDump = std::map<std::string, std::string>;

// Table name -> its entries; a table absent from the store has no entry,
// which tells it apart from an empty one.
using StoreDump = std::map<std::string, TableDump>;

// Every entry of the five index tables, read in one read transaction.
inline std::expected<StoreDump, std::string> dump_index_store(index::Store& store) {
  auto transaction = store.begin_read();
  if (!transaction) return std::unexpected(transaction.error());
  StoreDump dump;
  for (std::string_view name : index::INDEX_TABLES) {
    auto table = transaction->open_table(name);
    if (!table) continue;
    auto cursor = table->range_from("");
    if (!cursor) return std::unexpected(cursor.error());
    TableDump& entries = dump[std::string(name)];
    for (;;) {
      auto more = cursor->next();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      entries.emplace(std::string(cursor->key()), std::string(cursor->value()));
    }
  }
  return dump;
}

// As above, opening the file read-only for the read.
inline std::expected<StoreDump, std::string> dump_index_store_file(
    const std::filesystem::path& file) {
  auto store = index::Store::open_read_only(file);
  if (!store) return std::unexpected(store.error());
  return dump_index_store(*store);
}

// The metadata with what only says when and against which Git state it
// was written cleared: the generation (0) and the Git baseline (none).
inline index::IndexMetadata without_refresh_identity(index::IndexMetadata metadata) {
  metadata.generation = 0;
  metadata.git_baseline.reset();
  return metadata;
}

// The dump with its stored metadata decoded, passed through
// without_refresh_identity and encoded again, so that a refreshed store and
// a rebuilt one compare equal exactly when all else is byte for byte the
// same. A metadata value that does not decode is a failure.
inline std::expected<StoreDump, std::string> comparable_store_dump(StoreDump dump) {
  const auto table = dump.find(std::string(index::METADATA_TABLE));
  if (table == dump.end()) return dump;
  const auto current = table->second.find(std::string(index::INDEX_METADATA_KEY));
  if (current == table->second.end()) return dump;
  auto metadata = index::decode_index_metadata(current->second);
  if (!metadata) return std::unexpected(metadata.error());
  metadata->generation = 0;
  metadata->git_baseline.reset();
  current->second = index::encode_index_metadata(*metadata);
  return dump;
}

// One line per difference, "" when the dumps are equal: a table present in
// one only, or a key present in one only or with different values. Keys
// and values are shown with NUL as "\0" so that composite keys read.
inline std::string describe_store_differences(const StoreDump& expected, const StoreDump& actual) {
  const auto shown = [](std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
      if (c == '\0') {
        out += "\\0";
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string out;
  const auto line = [&](std::string_view table, std::string_view what) {
    out += table;
    out += ": ";
    out += what;
    out += '\n';
  };
  const TableDump none;
  std::map<std::string, bool> names;
  for (const auto& [name, entries] : expected) names[name] = true;
  for (const auto& [name, entries] : actual) names[name] = true;
  for (const auto& [name, unused] : names) {
    const auto e = expected.find(name);
    const auto a = actual.find(name);
    if (e == expected.end() || a == actual.end()) {
      line(name, e == expected.end() ? "only in actual" : "only in expected");
    }
    const TableDump& left = e == expected.end() ? none : e->second;
    const TableDump& right = a == actual.end() ? none : a->second;
    for (const auto& [key, value] : left) {
      const auto other = right.find(key);
      if (other == right.end()) {
        line(name, "missing `" + shown(key) + "` -> " + shown(value));
      } else if (other->second != value) {
        line(name,
             "at `" + shown(key) + "` expected " + shown(value) + " got " + shown(other->second));
      }
    }
    for (const auto& [key, value] : right) {
      if (!left.contains(key)) line(name, "unexpected `" + shown(key) + "` -> " + shown(value));
    }
  }
  return out;
}

}  // namespace kelvon::testing
