// The stored JSON form of the index records (records.h).
//
// Writing: one compact JSON object per record, members in field order, no
// whitespace anywhere, every member always present (an absent optional as
// null). Texts are JSON strings escaped as append_json_string does; bools
// are true/false; integers are bare decimal digits, modified_ns with all of
// its up to 39 digits; lists are arrays; `dependencies` is an object keyed
// by path text in byte order. A StaticImport is
//   {"kind":"import","module":M}  or  {"kind":"from","module":M|null,"name":N,"level":L}
// and a resolution `failure` is null or "relative_beyond_top_level". E.g.
//   {"import":{"kind":"import","module":"pytest"},"location":{"line":1,"column":8}}
//
// Reading is more tolerant than writing: members in any order; unknown
// members skipped whatever their (valid JSON) value; whitespace around the
// value. It fails, with a text naming the member, on a repeated member
// ("duplicate field `x`") or a missing one ("missing field `x`", the first
// missing in field order), except these, which may be missing: modified_ns,
// the `module` of a "from" import, failure, head, git_baseline (all then
// absent) and index_entries_inspected (then 0). null is accepted only for
// optional members. Integers must be plain digits within their type's
// range. A repeated key of `dependencies` keeps its later list. Any other
// failure is invalid JSON or a wrong type, with a short text.
//
// Failures are message texts, the JSON reader's own; the index passes them
// on unchanged. Nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "index/json_writer.h"
#include "index/records.h"

namespace kelvon::index {

class WriteTable;

// Which of a StoredFile's lists a reader wants decoded. The others are
// passed over unread and come back empty: a query that needs one list of
// thousands of records then neither builds nor holds the rest.
struct StoredFileLists {
  bool imports = true;
  bool resolutions = true;
  bool dependencies = true;
};
inline constexpr StoredFileLists ALL_LISTS{};
inline constexpr StoredFileLists NO_LISTS{false, false, false};

// Writers of each record into `writer`, at a place where a value may stand.
// The reports write StaticImport through the same function, in pretty style.
void write_static_import(JsonWriter& writer, const StaticImport& import);
void write_source_location(JsonWriter& writer, const SourceLocation& location);
void write_located_import(JsonWriter& writer, const LocatedImport& import);
void write_stored_file_state(JsonWriter& writer, const StoredFileState& state);
void write_local_import_resolution(JsonWriter& writer, const LocalImportResolution& resolution);
void write_stored_resolution(JsonWriter& writer, const StoredResolution& resolution);
void write_stored_file(JsonWriter& writer, const StoredFile& file);
// The summary's members without the object around them, for documents that
// carry them at their top level.
void write_stored_summary_members(JsonWriter& writer, const StoredSummary& summary);
void write_stored_summary(JsonWriter& writer, const StoredSummary& summary);
void write_git_baseline(JsonWriter& writer, const GitBaseline& baseline);
void write_index_metadata(JsonWriter& writer, const IndexMetadata& metadata);

// The compact JSON text of the record; encoding cannot fail.
std::string encode_stored_file(const StoredFile& file);
std::string encode_index_metadata(const IndexMetadata& metadata);
// `text` as one JSON string.
std::string encode_json_text(std::string_view text);

// Encode and insert into `table` (inside the caller's write transaction).
// Each returns the key's length plus the value's length, or the store's
// failure text, in which case nothing was inserted.
std::expected<uint64_t, std::string> put_stored_file(WriteTable& table, std::string_view key,
                                                     const StoredFile& file);
// Under INDEX_METADATA_KEY, so the count is 7 plus the value's length.
std::expected<uint64_t, std::string> put_index_metadata(WriteTable& table,
                                                        const IndexMetadata& metadata);
std::expected<uint64_t, std::string> put_json_text(WriteTable& table, std::string_view key,
                                                   std::string_view value);

// Decodes stored values by the rules above, reusing one parser and one
// buffer across calls; hold one per loop over many values. The input needs
// no padding and is not kept.
class RecordDecoder {
 public:
  RecordDecoder();
  ~RecordDecoder();
  RecordDecoder(RecordDecoder&&) noexcept;
  RecordDecoder& operator=(RecordDecoder&&) noexcept;

  std::expected<StoredFile, std::string> decode_stored_file(std::string_view bytes,
                                                            StoredFileLists lists = ALL_LISTS);
  std::expected<IndexMetadata, std::string> decode_index_metadata(std::string_view bytes);
  // Exactly one JSON string.
  std::expected<std::string, std::string> decode_json_string(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One-shot forms of the RecordDecoder members.
std::expected<StoredFile, std::string> decode_stored_file(std::string_view bytes);
std::expected<IndexMetadata, std::string> decode_index_metadata(std::string_view bytes);
std::expected<std::string, std::string> decode_json_string(std::string_view bytes);

// Store and JSON failures already are their component's message text; this
// hands it on unchanged.
inline std::string store_error_text(std::string_view failure) { return std::string(failure); }

}  // namespace kelvon::index
