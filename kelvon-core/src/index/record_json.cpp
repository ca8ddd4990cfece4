/*
 * Encodes index records, namely stored files, index metadata and bare strings, into compact JSON
 * through JsonWriter, and decodes them with simdjson's on-demand parser. The writers emit members
 * in a fixed order, and the put_* helpers insert the encoded value into a WriteTable and report
 * the bytes of key plus value. For decoding, RecordDecoder::State wraps the bytes in an array and
 * hands the single element to a Reader. read_record finds each member by name, using the next
 * position in the fixed order as a guess. It tracks members with bit masks to catch repeats and
 * required members that are absent, and it skips unknown members while still checking them as
 * JSON. A decoder keeps its parser and buffer between calls; the free decode functions build a new
 * one each time.
 */
#include "index/record_json.h"

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstring>
#include <variant>

#include "index/store.h"

namespace kelvon::index {
namespace od = simdjson::ondemand;

// ---------------------------------------------------------------- writing

void write_static_import(JsonWriter& writer, const StaticImport& import) {
  // "kind" is written first, but the reader accepts it anywhere in the object.
  writer.begin_object();
  if (const auto* plain = std::get_if<StaticImport::Import>(&import.value)) {
    writer.key("kind");
    writer.string("import");
    writer.key("module");
    writer.string(plain->module);
  } else {
    // Any value that is not an Import is read here as the From alternative.
    const auto& from = std::get<StaticImport::From>(import.value);
    writer.key("kind");
    writer.string("from");
    writer.key("module");
    writer.optional_string(from.module);
    writer.key("name");
    writer.string(from.name);
    writer.key("level");
    // `level` goes out as a number; the reader takes it back only as a u32.
    writer.number(from.level);
  }
  writer.end_object();
}

void write_source_location(JsonWriter& writer, const SourceLocation& location) {
  writer.begin_object();
  writer.key("line");
  writer.number(location.line);
  writer.key("column");
  writer.number(location.column);
  writer.end_object();
}

void write_located_import(JsonWriter& writer, const LocatedImport& import) {
  writer.begin_object();
  writer.key("import");
  write_static_import(writer, import.import);
  writer.key("location");
  write_source_location(writer, import.location);
  writer.end_object();
}

namespace {

void write_located_imports(JsonWriter& writer, const std::vector<LocatedImport>& imports) {
  writer.begin_array();
  for (const LocatedImport& import : imports) write_located_import(writer, import);
  writer.end_array();
}

void write_strings(JsonWriter& writer, const std::vector<std::string>& texts) {
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  writer.end_array();
}

}  // namespace

void write_stored_file_state(JsonWriter& writer, const StoredFileState& state) {
  writer.begin_object();
  writer.key("size");
  writer.number(state.size);
  writer.key("modified_ns");
  // An absent time is written as null, which read_state turns back into an empty optional.
  if (state.modified_ns) {
    writer.number(*state.modified_ns);
  } else {
    writer.null();
  }
  writer.end_object();
}

void write_local_import_resolution(JsonWriter& writer, const LocalImportResolution& resolution) {
  writer.begin_object();
  writer.key("candidate_modules");
  write_strings(writer, resolution.candidate_modules);
  writer.key("resolved_modules");
  write_strings(writer, resolution.resolved_modules);
  writer.key("failure");
  if (resolution.failure) {
    // Every failure is written as the one text that read_failure accepts, so it comes back as
    // RelativeBeyondTopLevel.
    writer.string(RELATIVE_BEYOND_TOP_LEVEL_TEXT);
  } else {
    writer.null();
  }
  writer.end_object();
}

void write_stored_resolution(JsonWriter& writer, const StoredResolution& resolution) {
  writer.begin_object();
  writer.key("import");
  write_located_import(writer, resolution.import);
  writer.key("resolution");
  write_local_import_resolution(writer, resolution.resolution);
  writer.end_object();
}

// The member order matches kNames in read_stored_file, so when the reader guesses each key's
// position it is right on the first comparison.
void write_stored_file(JsonWriter& writer, const StoredFile& file) {
  writer.begin_object();
  writer.key("path");
  writer.string(file.path);
  writer.key("module");
  writer.string(file.module);
  writer.key("is_package");
  writer.boolean(file.is_package);
  writer.key("is_test");
  writer.boolean(file.is_test);
  writer.key("state");
  write_stored_file_state(writer, file.state);
  writer.key("content_hash");
  writer.string(file.content_hash);
  writer.key("imports");
  write_located_imports(writer, file.imports);
  writer.key("resolutions");
  writer.begin_array();
  for (const StoredResolution& resolution : file.resolutions) {
    write_stored_resolution(writer, resolution);
  }
  writer.end_array();
  writer.key("dependencies");
  writer.begin_object();
  // Keys come out in the map's sorted order, which the end hint in read_dependencies relies on.
  for (const auto& [path, imports] : file.dependencies) {
    writer.key(path);
    write_located_imports(writer, imports);
  }
  writer.end_object();
  writer.end_object();
}

// Writes only the members, with no braces, so a caller can put them into an object it has already
// opened.
void write_stored_summary_members(JsonWriter& writer, const StoredSummary& summary) {
  writer.key("python_files");
  writer.number(summary.python_files);
  writer.key("modules");
  writer.number(summary.modules);
  writer.key("import_edges");
  writer.number(summary.import_edges);
  writer.key("tests");
  writer.number(summary.tests);
  writer.key("unresolved_imports");
  writer.number(summary.unresolved_imports);
}

void write_stored_summary(JsonWriter& writer, const StoredSummary& summary) {
  writer.begin_object();
  write_stored_summary_members(writer, summary);
  writer.end_object();
}

void write_git_baseline(JsonWriter& writer, const GitBaseline& baseline) {
  writer.begin_object();
  writer.key("head");
  writer.optional_string(baseline.head);
  writer.key("working_paths");
  write_strings(writer, baseline.working_paths);
  writer.key("ignored_python_paths");
  write_strings(writer, baseline.ignored_python_paths);
  writer.key("index_entries_inspected");
  writer.number(baseline.index_entries_inspected);
  writer.end_object();
}

void write_index_metadata(JsonWriter& writer, const IndexMetadata& metadata) {
  writer.begin_object();
  writer.key("schema_version");
  writer.number(metadata.schema_version);
  writer.key("parser");
  writer.string(metadata.parser);
  writer.key("resolver");
  writer.string(metadata.resolver);
  writer.key("repository");
  writer.string(metadata.repository);
  writer.key("repository_path");
  writer.string(metadata.repository_path);
  writer.key("configuration");
  writer.string(metadata.configuration);
  writer.key("generation");
  writer.number(metadata.generation);
  writer.key("source_roots");
  write_strings(writer, metadata.source_roots);
  writer.key("summary");
  write_stored_summary(writer, metadata.summary);
  writer.key("git_baseline");
  if (metadata.git_baseline) {
    write_git_baseline(writer, *metadata.git_baseline);
  } else {
    writer.null();
  }
  writer.end_object();
}

std::string encode_stored_file(const StoredFile& file) {
  JsonWriter writer;
  write_stored_file(writer, file);
  return writer.take();
}

std::string encode_index_metadata(const IndexMetadata& metadata) {
  JsonWriter writer;
  write_index_metadata(writer, metadata);
  return writer.take();
}

// Gives the quoted JSON form of the text.
std::string encode_json_text(std::string_view text) {
  std::string out;
  out.reserve(128);
  append_json_string(out, text);
  return out;
}

namespace {

// On success the result is key bytes plus value bytes. For example, a 6-byte key with a 40-byte
// value gives 46.
std::expected<uint64_t, std::string> insert_value(WriteTable& table, std::string_view key,
                                                  const std::string& value) {
  if (auto inserted = table.insert(key, value); !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  return uint64_t{key.size()} + uint64_t{value.size()};
}

}  // namespace

std::expected<uint64_t, std::string> put_stored_file(WriteTable& table, std::string_view key,
                                                     const StoredFile& file) {
  return insert_value(table, key, encode_stored_file(file));
}

std::expected<uint64_t, std::string> put_index_metadata(WriteTable& table,
                                                        const IndexMetadata& metadata) {
  // Metadata is always stored under the single key INDEX_METADATA_KEY.
  return insert_value(table, INDEX_METADATA_KEY, encode_index_metadata(metadata));
}

std::expected<uint64_t, std::string> put_json_text(WriteTable& table, std::string_view key,
                                                   std::string_view value) {
  return insert_value(table, key, encode_json_text(value));
}

// ---------------------------------------------------------------- reading
//
// We read with simdjson's on-demand API, which validates only what is
// visited, so every value we do not need (unknown members) is still walked
// in full: a stored value must be one valid JSON text either way. Each
// string and key is unescaped exactly once, because the parser's string
// buffer is sized for one pass over the document.

namespace {

// Deeper nesting than any record has can only come from unknown members;
// we bound it so that corrupt input cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// Turns parser codes into fixed texts; any code not listed falls back to simdjson's own message.
std::string_view json_error_text(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY:
      return "EOF while parsing a value";
    case simdjson::UNCLOSED_STRING:
      return "EOF while parsing a string";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "EOF while parsing an object or array";
    case simdjson::TAPE_ERROR:
      return "invalid JSON structure";
    case simdjson::STRING_ERROR:
      return "invalid escape in string";
    case simdjson::UNESCAPED_CHARS:
      return "control character in string";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return "invalid literal";
    case simdjson::NUMBER_ERROR:
      return "invalid number";
    case simdjson::DEPTH_ERROR:
      return "recursion limit exceeded";
    case simdjson::INCORRECT_TYPE:
      return "expected value";
    case simdjson::CAPACITY:
      return "value too large";
    case simdjson::MEMALLOC:
      return "out of memory";
    default:
      return simdjson::error_message(code);
  }
}

// Names a JSON type for error texts; "value" covers any type outside the switch.
std::string_view type_word(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "boolean";
    case od::json_type::null:
      return "null";
  }
  return "value";
}

// For example, "invalid type: null, expected a string".
std::string type_error_text(od::json_type found, std::string_view expected) {
  std::string text = "invalid type: ";
  text.append(type_word(found));
  text.append(", expected ");
  text.append(expected);
  return text;
}

std::string named_text(std::string_view prefix, std::string_view name, std::string_view suffix) {
  std::string text(prefix);
  text.append(name);
  text.append(suffix);
  return text;
}

std::string duplicate_text(std::string_view name) {
  return named_text("duplicate field `", name, "`");
}

std::string missing_text(std::string_view name) { return named_text("missing field `", name, "`"); }

// raw_json_token can carry the whitespace that follows a value, and the number grammar check below
// would reject that whitespace.
std::string_view trim_trailing_whitespace(std::string_view token) {
  while (!token.empty()) {
    const char c = token.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    token.remove_suffix(1);
  }
  return token;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct ScannedNumber {
  // Fractional covers any token with a '.' or an exponent, including "1e3". Negative covers "-0"
  // as well.
  enum class Shape { Invalid, Unsigned, Negative, Fractional } shape = Shape::Invalid;
  bool overflow = false;  // beyond 2^128 - 1
  unsigned __int128 value = 0;
};

// Checks `token` against the JSON number grammar and, for a plain unsigned
// integer, accumulates its value.
ScannedNumber scan_number(std::string_view token) {
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  ScannedNumber result;
  const size_t n = token.size();
  size_t i = 0;
  bool negative = false;
  if (i < n && token[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == n) return result;
  // A leading zero stands alone, so in "01" the '1' is left over and the check at the end rejects
  // it.
  if (token[i] == '0') {
    ++i;
  } else if (is_digit(token[i])) {
    constexpr unsigned __int128 kMaxTenth = kMax / 10;
    constexpr unsigned kMaxLastDigit = static_cast<unsigned>(kMax % 10);
    for (; i < n && is_digit(token[i]); ++i) {
      const unsigned digit = static_cast<unsigned>(token[i] - '0');
      // Flags any step that would go past 2^128 - 1, where value * 10 + digit would wrap, before
      // the multiplication is done.
      if (result.value > kMaxTenth || (result.value == kMaxTenth && digit > kMaxLastDigit)) {
        result.overflow = true;
      }
      if (!result.overflow) result.value = result.value * 10 + digit;
    }
  } else {
    return result;
  }
  bool fractional = false;
  if (i < n && token[i] == '.') {
    ++i;
    if (i == n || !is_digit(token[i])) return result;
    while (i < n && is_digit(token[i])) ++i;
    fractional = true;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (i == n || !is_digit(token[i])) return result;
    while (i < n && is_digit(token[i])) ++i;
    fractional = true;
  }
  // Anything left after the longest valid number makes the token Invalid.
  if (i != n) return result;
  using Shape = ScannedNumber::Shape;
  result.shape = fractional ? Shape::Fractional : negative ? Shape::Negative : Shape::Unsigned;
  return result;
}

// Empty when `token` is an integer in [0, max]; the failure text otherwise.
std::string unsigned_number(std::string_view token, unsigned __int128 max,
                            std::string_view type_name, unsigned __int128& out) {
  const ScannedNumber number = scan_number(token);
  using Shape = ScannedNumber::Shape;
  switch (number.shape) {
    case Shape::Invalid:
      return "invalid number";
    case Shape::Fractional:
      return named_text("invalid type: floating point `", token,
                        named_text("`, expected ", type_name, ""));
    case Shape::Negative:
      break;
    case Shape::Unsigned:
      if (!number.overflow && number.value <= max) {
        out = number.value;
        return {};
      }
      break;
  }
  // Negative values and values above max end here with the same text.
  return named_text("invalid value: integer `", token, named_text("`, expected ", type_name, ""));
}

constexpr unsigned __int128 kU32Max = UINT32_MAX;
constexpr unsigned __int128 kU64Max = UINT64_MAX;
constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);

// The decoding of one stored value. Every reader returns false after
// recording the first failure in `error`.
class Reader {
 public:
  std::string error;

  // Stores the text and returns false, so a caller can end with `return fail(...)`.
  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
  bool fail_json(simdjson::error_code code) { return fail(std::string(json_error_text(code))); }

  // Asks the value its type only in order to name it in the message.
  bool type_error(od::value& value, std::string_view expected) {
    od::json_type type{};
    if (auto code = value.type().get(type)) return fail_json(code);
    return fail(type_error_text(type, expected));
  }

  bool json_type(od::value& value, od::json_type& type) {
    if (auto code = value.type().get(type)) return fail_json(code);
    return true;
  }

  // Sets `null` when the value is null; any other value is left unread.
  bool check_null(od::value& value, bool& null) {
    od::json_type type{};
    if (!json_type(value, type)) return false;
    null = type == od::json_type::null;
    if (!null) return true;
    bool is_null = false;
    if (value.is_null().get(is_null) || !is_null) return fail("invalid literal");
    return true;
  }

  // The view points into the parser's buffer, which the next parse reuses, so the text is copied
  // into `out`.
  bool read_string(od::value& value, std::string& out) {
    std::string_view text;
    if (auto code = value.get_string().get(text)) {
      return code == simdjson::INCORRECT_TYPE ? type_error(value, "a string") : fail_json(code);
    }
    out.assign(text.data(), text.size());
    return true;
  }

  bool read_bool(od::value& value, bool& out) {
    if (auto code = value.get_bool().get(out)) {
      if (code != simdjson::INCORRECT_TYPE) return fail_json(code);
      od::json_type type{};
      if (!json_type(value, type)) return false;
      // A value typed boolean that does not parse, such as "tru", is a bad literal; any other type
      // is a type error.
      return type == od::json_type::boolean ? fail("invalid literal")
                                            : fail(type_error_text(type, "a boolean"));
    }
    return true;
  }

  // Works from the raw token rather than simdjson's number getters, so it can reach 128 bits and
  // write its own messages.
  bool read_unsigned(od::value& value, unsigned __int128 max, std::string_view type_name,
                     unsigned __int128& out) {
    const std::string_view token = trim_trailing_whitespace(value.raw_json_token());
    // A token that cannot start a number gives a type error, for example "invalid type: string,
    // expected u64".
    if (token.empty() || (!is_digit(token[0]) && token[0] != '-')) {
      od::json_type type{};
      if (!json_type(value, type)) return false;
      return fail(type_error_text(type, type_name));
    }
    // Plain digits that fit 64 bits are all we ever write.
    if (token.size() <= 19 && (token[0] != '0' || token.size() == 1)) {
      uint64_t small = 0;
      size_t i = 0;
      for (; i < token.size() && is_digit(token[i]); ++i) {
        small = small * 10 + static_cast<uint64_t>(token[i] - '0');
      }
      // Stopping before the end, at a '.', an 'e' or a '-', or going over max, falls through to
      // unsigned_number for the exact text.
      if (i == token.size() && small <= max) {
        out = small;
        return true;
      }
    }
    std::string text = unsigned_number(token, max, type_name, out);
    return text.empty() || fail(std::move(text));
  }

  bool read_u64(od::value& value, uint64_t& out) {
    unsigned __int128 wide = 0;
    if (!read_unsigned(value, kU64Max, "u64", wide)) return false;
    // read_unsigned has already bounded the value by max, so the narrowing keeps every bit.
    out = static_cast<uint64_t>(wide);
    return true;
  }

  bool read_u32(od::value& value, uint32_t& out) {
    unsigned __int128 wide = 0;
    if (!read_unsigned(value, kU32Max, "u32", wide)) return false;
    out = static_cast<uint32_t>(wide);
    return true;
  }

  // Walks a value we do not keep, so that it is checked as JSON all the same.
  bool skip_value(od::value& value, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    od::json_type type{};
    if (!json_type(value, type)) return false;
    switch (type) {
      case od::json_type::array: {
        od::array array;
        if (auto code = value.get_array().get(array)) return fail_json(code);
        for (auto element : array) {
          od::value item;
          if (auto code = std::move(element).get(item)) return fail_json(code);
          if (!skip_value(item, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::object: {
        od::object object;
        if (auto code = value.get_object().get(object)) return fail_json(code);
        for (auto member : object) {
          std::string_view key;
          // Unescaping the key is what checks its escapes.
          if (auto code = member.unescaped_key().get(key)) return fail_json(code);
          od::value item;
          if (auto code = member.value().get(item)) return fail_json(code);
          if (!skip_value(item, depth + 1)) return false;
        }
        return true;
      }
      case od::json_type::string: {
        std::string_view text;
        if (auto code = value.get_string().get(text)) return fail_json(code);
        return true;
      }
      case od::json_type::number:
        // Numbers are checked against scan_number's grammar only; their value is not needed.
        if (scan_number(trim_trailing_whitespace(value.raw_json_token())).shape ==
            ScannedNumber::Shape::Invalid) {
          return fail("invalid number");
        }
        return true;
      case od::json_type::boolean: {
        bool ignored = false;
        if (value.get_bool().get(ignored)) return fail("invalid literal");
        return true;
      }
      case od::json_type::null: {
        bool null = false;
        return check_null(value, null);
      }
    }
    // Reached only for a type outside the switch.
    return fail("expected value");
  }

  // Sets `index` to the position of the member's name in `names`, or N for
  // an unknown member; `index` comes in as the likeliest position. A key
  // equal byte for byte to a name needs no unescaping; only other keys
  // are unescaped, which also checks them.
  template <size_t N>
  bool member_index(od::field& field, const std::array<std::string_view, N>& names, size_t& index) {
    const od::raw_json_string raw = field.key();
    // Raw bytes are compared without unescaping. The guessed position is tried first, then every
    // name.
    if (index < N && raw.unsafe_is_equal(names[index])) return true;
    for (index = 0; index < N; ++index) {
      if (raw.unsafe_is_equal(names[index])) return true;
    }
    std::string_view key;
    if (auto code = field.unescaped_key().get(key)) return fail_json(code);
    for (index = 0; index < N; ++index) {
      if (names[index] == key) return true;
    }
    return true;
  }

  // Reads an object whose members are `names` (in field order): calls
  // on_member(index, value) for each, skips unknown members, and fails on a
  // repeated member or on a missing one outside `may_be_missing` (a mask of
  // name indexes).
  template <size_t N, typename OnMember>
  bool read_record(od::value& value, const std::array<std::string_view, N>& names,
                   uint32_t may_be_missing, int depth, OnMember&& on_member) {
    // Each name needs one bit of the 32-bit masks, and (1 << N) - 1 must not overflow.
    static_assert(N < 32);
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    od::object object;
    if (auto code = value.get_object().get(object)) {
      return code == simdjson::INCORRECT_TYPE ? type_error(value, "an object") : fail_json(code);
    }
    uint32_t seen = 0;
    size_t expected = 0;
    for (auto member : object) {
      od::field field;
      if (auto code = std::move(member).get(field)) return fail_json(code);
      size_t index = expected;
      if (!member_index(field, names, index)) return false;
      od::value& item = field.value();
      // The next member is guessed to be the following name. After an unknown member the guess is
      // N + 1, which the first test skips, so the next key is checked against every name.
      expected = index + 1;
      if (index == N) {
        if (!skip_value(item, depth + 1)) return false;
        continue;
      }
      const uint32_t bit = uint32_t{1} << index;
      if (seen & bit) return fail(duplicate_text(names[index]));
      seen |= bit;
      if (!on_member(index, item)) return false;
    }
    // For example, with N = 3 and may_be_missing 0b100, seeing only name 0 leaves 0b010, which
    // gives "missing field `resolved_modules`". When several are missing, the lowest index is
    // reported.
    const uint32_t missing = ~seen & ~may_be_missing & ((uint32_t{1} << N) - 1);
    if (missing != 0) return fail(missing_text(names[std::countr_zero(missing)]));
    return true;
  }

  template <typename OnElement>
  bool read_array(od::value& value, OnElement&& on_element) {
    od::array array;
    if (auto code = value.get_array().get(array)) {
      return code == simdjson::INCORRECT_TYPE ? type_error(value, "an array") : fail_json(code);
    }
    for (auto element : array) {
      od::value item;
      if (auto code = std::move(element).get(item)) return fail_json(code);
      if (!on_element(item)) return false;
    }
    return true;
  }

  // Each element is read into a string that is appended first.
  bool read_strings(od::value& value, std::vector<std::string>& out) {
    return read_array(value,
                      [&](od::value& item) { return read_string(item, out.emplace_back()); });
  }

  bool read_optional_string(od::value& value, std::optional<std::string>& out) {
    bool null = false;
    if (!check_null(value, null)) return false;
    if (null) {
      out.reset();
      return true;
    }
    return read_string(value, out.emplace());
  }

  bool read_source_location(od::value& value, SourceLocation& out, int depth) {
    static constexpr std::array<std::string_view, 2> kNames = {"line", "column"};
    return read_record(value, kNames, 0, depth, [&](size_t index, od::value& item) {
      // Index 0 is "line" and index 1 is "column"; both must be present.
      return read_u64(item, index == 0 ? out.line : out.column);
    });
  }

  // `kind` may come after the members that depend on it, and the members
  // "name" and "level" of an "import" are unknown members, valid whatever
  // their value. So we read everything in one pass and judge name and level
  // only once the kind is known.
  bool read_static_import(od::value& value, StaticImport& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    od::object object;
    if (auto code = value.get_object().get(object)) {
      return code == simdjson::INCORRECT_TYPE ? type_error(value, "an object") : fail_json(code);
    }
    enum class Kind { Unknown, Import, From } kind = Kind::Unknown;
    bool module_seen = false;
    std::optional<std::string> module;
    int name_count = 0;
    std::string name;
    std::string name_error;
    int level_count = 0;
    uint32_t level = 0;
    std::string level_error;
    static constexpr std::array<std::string_view, 4> kNames = {"kind", "module", "name", "level"};
    size_t expected = 0;
    for (auto member : object) {
      od::field field;
      if (auto code = std::move(member).get(field)) return fail_json(code);
      size_t index = expected;
      if (!member_index(field, kNames, index)) return false;
      od::value& item = field.value();
      expected = index + 1;
      if (index == 0) {
        // A second "kind" fails at once, whatever it holds.
        if (kind != Kind::Unknown) return fail(duplicate_text("kind"));
        std::string_view text;
        if (auto code = item.get_string().get(text)) {
          return code == simdjson::INCORRECT_TYPE ? type_error(item, "a string") : fail_json(code);
        }
        if (text == "import") {
          kind = Kind::Import;
        } else if (text == "from") {
          kind = Kind::From;
        } else {
          return fail(named_text("unknown variant `", text, "`, expected `import` or `from`"));
        }
      } else if (index == 1) {
        if (module_seen) return fail(duplicate_text("module"));
        module_seen = true;
        if (!read_optional_string(item, module)) return false;
      } else if (index == 2) {
        // A member seen again, or seen when the kind is already "import", is skipped. A repeat
        // found before the kind is known is reported at the end, once "from" is known.
        if (++name_count > 1 || kind == Kind::Import) {
          if (name_count > 1 && kind == Kind::From) return fail(duplicate_text("name"));
          if (!skip_value(item, depth + 1)) return false;
          continue;
        }
        od::json_type type{};
        if (!json_type(item, type)) return false;
        if (type == od::json_type::string) {
          if (!read_string(item, name)) return false;
        } else {
          name_error = type_error_text(type, "a string");
          if (!skip_value(item, depth + 1)) return false;
        }
      } else if (index == 3) {
        if (++level_count > 1 || kind == Kind::Import) {
          if (level_count > 1 && kind == Kind::From) return fail(duplicate_text("level"));
          if (!skip_value(item, depth + 1)) return false;
          continue;
        }
        od::json_type type{};
        if (!json_type(item, type)) return false;
        if (type == od::json_type::number) {
          const std::string_view token = trim_trailing_whitespace(item.raw_json_token());
          // A token that breaks the number grammar fails at once, whatever the kind turns out to
          // be. A value out of range only sets level_error.
          if (scan_number(token).shape == ScannedNumber::Shape::Invalid) {
            return fail("invalid number");
          }
          unsigned __int128 wide = 0;
          level_error = unsigned_number(token, kU32Max, "u32", wide);
          level = static_cast<uint32_t>(wide);
        } else {
          level_error = type_error_text(type, "u32");
          if (!skip_value(item, depth + 1)) return false;
        }
      } else if (!skip_value(item, depth + 1)) {
        return false;
      }
    }
    switch (kind) {
      case Kind::Unknown:
        return fail(missing_text("kind"));
      case Kind::Import:
        if (!module_seen) return fail(missing_text("module"));
        // A null module is allowed only for "from".
        if (!module) return fail("invalid type: null, expected a string");
        out.value = StaticImport::Import{std::move(*module)};
        return true;
      case Kind::From:
        // For "from", repeats are reported first, then type and range errors, then absent members.
        if (name_count > 1) return fail(duplicate_text("name"));
        if (level_count > 1) return fail(duplicate_text("level"));
        if (!name_error.empty()) return fail(std::move(name_error));
        if (!level_error.empty()) return fail(std::move(level_error));
        if (name_count == 0) return fail(missing_text("name"));
        if (level_count == 0) return fail(missing_text("level"));
        out.value = StaticImport::From{std::move(name), std::move(module), level};
        return true;
    }
    // Reached only if Kind gains a value the switch does not handle.
    return false;
  }

  bool read_located_import(od::value& value, LocatedImport& out, int depth) {
    static constexpr std::array<std::string_view, 2> kNames = {"import", "location"};
    return read_record(value, kNames, 0, depth, [&](size_t index, od::value& item) {
      return index == 0 ? read_static_import(item, out.import, depth + 1)
                        : read_source_location(item, out.location, depth + 1);
    });
  }

  bool read_located_imports(od::value& value, std::vector<LocatedImport>& out, int depth) {
    return read_array(value, [&](od::value& item) {
      // Each import is read into an element that is appended first, so a failure leaves a partly
      // filled last element.
      return read_located_import(item, out.emplace_back(), depth + 1);
    });
  }

  bool read_failure(od::value& value, std::optional<ResolutionFailure>& out) {
    bool null = false;
    if (!check_null(value, null)) return false;
    if (null) {
      out.reset();
      return true;
    }
    std::string_view text;
    if (auto code = value.get_string().get(text)) {
      return code == simdjson::INCORRECT_TYPE ? type_error(value, "a string") : fail_json(code);
    }
    // Only the text that write_local_import_resolution writes is accepted.
    if (text != RELATIVE_BEYOND_TOP_LEVEL_TEXT) {
      return fail(named_text("unknown variant `", text, "`, expected `relative_beyond_top_level`"));
    }
    out = ResolutionFailure::RelativeBeyondTopLevel;
    return true;
  }

  bool read_resolution(od::value& value, LocalImportResolution& out, int depth) {
    static constexpr std::array<std::string_view, 3> kNames = {"candidate_modules",
                                                               "resolved_modules", "failure"};
    // The mask 0b100 lets "failure" be absent, and then out.failure keeps whatever it held before.
    return read_record(value, kNames, 0b100, depth, [&](size_t index, od::value& item) {
      switch (index) {
        case 0:
          return read_strings(item, out.candidate_modules);
        case 1:
          return read_strings(item, out.resolved_modules);
        default:
          return read_failure(item, out.failure);
      }
    });
  }

  bool read_stored_resolution(od::value& value, StoredResolution& out, int depth) {
    static constexpr std::array<std::string_view, 2> kNames = {"import", "resolution"};
    return read_record(value, kNames, 0, depth, [&](size_t index, od::value& item) {
      return index == 0 ? read_located_import(item, out.import, depth + 1)
                        : read_resolution(item, out.resolution, depth + 1);
    });
  }

  bool read_state(od::value& value, StoredFileState& out, int depth) {
    static constexpr std::array<std::string_view, 2> kNames = {"size", "modified_ns"};
    // The mask 0b10 lets "modified_ns" be absent; null empties it, and a number is read at full
    // 128-bit width.
    return read_record(value, kNames, 0b10, depth, [&](size_t index, od::value& item) {
      if (index == 0) return read_u64(item, out.size);
      bool null = false;
      if (!check_null(item, null)) return false;
      if (null) {
        out.modified_ns.reset();
        return true;
      }
      return read_unsigned(item, kU128Max, "u128", out.modified_ns.emplace());
    });
  }

  // Keys are file paths, not fixed names, so this does not go through read_record.
  bool read_dependencies(od::value& value, std::map<std::string, std::vector<LocatedImport>>& out,
                         int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    od::object object;
    if (auto code = value.get_object().get(object)) {
      return code == simdjson::INCORRECT_TYPE ? type_error(value, "an object") : fail_json(code);
    }
    for (auto member : object) {
      std::string_view key;
      if (auto code = member.unescaped_key().get(key)) return fail_json(code);
      od::value item;
      if (auto code = member.value().get(item)) return fail_json(code);
      // Keys come sorted from our writer, so the end is the right hint.
      auto& imports = out.try_emplace(out.end(), std::string(key))->second;
      imports.clear();  // a repeated key keeps its later list
      if (!read_located_imports(item, imports, depth + 1)) return false;
    }
    return true;
  }

  // Every member is required, even the lists. A list not asked for in `lists` is not decoded, and
  // it stays empty in `out`.
  bool read_stored_file(od::value& value, StoredFile& out, StoredFileLists lists) {
    static constexpr std::array<std::string_view, 9> kNames = {
        "path",         "module",  "is_package",  "is_test",     "state",
        "content_hash", "imports", "resolutions", "dependencies"};
    // The record sits inside the wrapping array, so it starts at depth 1.
    constexpr int depth = 1;
    return read_record(value, kNames, 0, depth, [&](size_t index, od::value& item) {
      switch (index) {
        case 0:
          return read_string(item, out.path);
        case 1:
          return read_string(item, out.module);
        case 2:
          return read_bool(item, out.is_package);
        case 3:
          return read_bool(item, out.is_test);
        case 4:
          return read_state(item, out.state, depth + 1);
        case 5:
          return read_string(item, out.content_hash);
        case 6:
          if (!lists.imports) return true;
          return read_located_imports(item, out.imports, depth + 1);
        case 7:
          if (!lists.resolutions) return true;
          return read_array(item, [&](od::value& element) {
            // Each resolution sits one level inside the array, which is itself one level inside
            // the record, hence depth + 2.
            return read_stored_resolution(element, out.resolutions.emplace_back(), depth + 2);
          });
        default:
          if (!lists.dependencies) return true;
          return read_dependencies(item, out.dependencies, depth + 1);
      }
    });
  }

  bool read_summary(od::value& value, StoredSummary& out, int depth) {
    static constexpr std::array<std::string_view, 5> kNames = {
        "python_files", "modules", "import_edges", "tests", "unresolved_imports"};
    return read_record(value, kNames, 0, depth, [&](size_t index, od::value& item) {
      // read_record has already limited index to 0–4, which picks the matching counter.
      uint64_t* const fields[] = {&out.python_files, &out.modules, &out.import_edges, &out.tests,
                                  &out.unresolved_imports};
      return read_u64(item, *fields[index]);
    });
  }

  bool read_git_baseline(od::value& value, GitBaseline& out, int depth) {
    static constexpr std::array<std::string_view, 4> kNames = {
        "head", "working_paths", "ignored_python_paths", "index_entries_inspected"};
    // The mask 0b1001 lets "head" and "index_entries_inspected" be absent.
    return read_record(value, kNames, 0b1001, depth, [&](size_t index, od::value& item) {
      switch (index) {
        case 0:
          return read_optional_string(item, out.head);
        case 1:
          return read_strings(item, out.working_paths);
        case 2:
          return read_strings(item, out.ignored_python_paths);
        default:
          return read_u64(item, out.index_entries_inspected);
      }
    });
  }

  bool read_index_metadata(od::value& value, IndexMetadata& out) {
    static constexpr std::array<std::string_view, 10> kNames = {
        "schema_version", "parser",     "resolver",     "repository", "repository_path",
        "configuration",  "generation", "source_roots", "summary",    "git_baseline"};
    constexpr int depth = 1;
    // Only "git_baseline", bit 9, may be absent; null empties it.
    return read_record(value, kNames, 1u << 9, depth, [&](size_t index, od::value& item) {
      switch (index) {
        case 0:
          return read_u32(item, out.schema_version);
        case 1:
          return read_string(item, out.parser);
        case 2:
          return read_string(item, out.resolver);
        case 3:
          return read_string(item, out.repository);
        case 4:
          return read_string(item, out.repository_path);
        case 5:
          return read_string(item, out.configuration);
        case 6:
          return read_u64(item, out.generation);
        case 7:
          return read_strings(item, out.source_roots);
        case 8:
          return read_summary(item, out.summary, depth + 1);
        default: {
          bool null = false;
          if (!check_null(item, null)) return false;
          if (null) {
            out.git_baseline.reset();
            return true;
          }
          return read_git_baseline(item, out.git_baseline.emplace(), depth + 1);
        }
      }
    });
  }
};

}  // namespace

// Owns the parser and one buffer, which are reused by every decode on the same RecordDecoder.
struct RecordDecoder::State {
  od::parser parser;
  std::string buffer;  // "[" + bytes + "]" + simdjson's padding

  // Parses `bytes` as one JSON value and hands it to `read`. We wrap the
  // value in an array so that whatever follows it shows up as a second
  // element instead of upsetting the parser's check of the closing brace;
  // that is how "trailing characters" is told apart from truncation.
  template <typename Record, typename Read>
  std::expected<Record, std::string> decode(std::string_view bytes, Read&& read) {
    const size_t length = bytes.size() + 2;
    // The padding simdjson needs is added past the end of the wrapped text.
    buffer.resize(length + simdjson::SIMDJSON_PADDING);
    buffer[0] = '[';
    if (!bytes.empty()) std::memcpy(buffer.data() + 1, bytes.data(), bytes.size());
    buffer[length - 1] = ']';
    Reader reader;
    od::document document;
    // The capacity passed in includes the padding; the length covers only the wrapped text.
    if (auto code = parser.iterate(buffer.data(), length, buffer.size()).get(document)) {
      return std::unexpected(std::string(json_error_text(code)));
    }
    od::array wrapper;
    if (auto code = document.get_array().get(wrapper)) {
      return std::unexpected(std::string(json_error_text(code)));
    }
    Record record;
    bool found = false;
    for (auto element : wrapper) {
      od::value value;
      if (auto code = std::move(element).get(value)) {
        return std::unexpected(std::string(json_error_text(code)));
      }
      if (!read(reader, value, record)) return std::unexpected(std::move(reader.error));
      found = true;
      // Only the first element is read; the position check below finds anything after it.
      break;
    }
    if (!found) return std::unexpected(std::string("EOF while parsing a value"));
    const char* next = nullptr;
    // After one value, the parser must stand on the wrapper's closing ']', which is the last byte
    // of the wrapped text.
    if (document.current_location().get(next) || next != buffer.data() + length - 1) {
      return std::unexpected(std::string("trailing characters"));
    }
    return record;
  }
};

// State lives behind a pointer, so a decoder moves cheaply and its parser is reused by later
// calls.
RecordDecoder::RecordDecoder() : state_(std::make_unique<State>()) {}
RecordDecoder::~RecordDecoder() = default;
RecordDecoder::RecordDecoder(RecordDecoder&&) noexcept = default;
RecordDecoder& RecordDecoder::operator=(RecordDecoder&&) noexcept = default;

std::expected<StoredFile, std::string> RecordDecoder::decode_stored_file(std::string_view bytes,
                                                                         StoredFileLists lists) {
  return state_->decode<StoredFile>(bytes,
                                    [lists](Reader& reader, od::value& value, StoredFile& out) {
                                      return reader.read_stored_file(value, out, lists);
                                    });
}

std::expected<IndexMetadata, std::string> RecordDecoder::decode_index_metadata(
    std::string_view bytes) {
  return state_->decode<IndexMetadata>(bytes,
                                       [](Reader& reader, od::value& value, IndexMetadata& out) {
                                         return reader.read_index_metadata(value, out);
                                       });
}

std::expected<std::string, std::string> RecordDecoder::decode_json_string(std::string_view bytes) {
  return state_->decode<std::string>(bytes, [](Reader& reader, od::value& value, std::string& out) {
    return reader.read_string(value, out);
  });
}

// Each call builds a new decoder, so no parser memory is shared between calls; to reuse one, keep
// a RecordDecoder.
std::expected<StoredFile, std::string> decode_stored_file(std::string_view bytes) {
  return RecordDecoder().decode_stored_file(bytes);
}

std::expected<IndexMetadata, std::string> decode_index_metadata(std::string_view bytes) {
  return RecordDecoder().decode_index_metadata(bytes);
}

std::expected<std::string, std::string> decode_json_string(std::string_view bytes) {
  return RecordDecoder().decode_json_string(bytes);
}

}  // namespace kelvon::index
