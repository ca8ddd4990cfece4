// A small streaming JSON writer. Compact style writes no whitespace at all
// (the stored form of index records); pretty style puts each member and
// element on its own line, indented two spaces per level, with ": " after
// keys, and writes empty arrays and objects as "[]" and "{}" (the report
// form; the caller appends the final line feed). The caller keeps the
// calls balanced: key() before each member value, values only where one
// may stand. Not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvon::index {

// Appends `text` as one JSON string: `"` and `\` escaped with a backslash,
// U+0008/09/0A/0C/0D as \b \t \n \f \r, other characters below U+0020 as
// \u00xx (lowercase hex), everything else as its UTF-8 bytes. A byte
// sequence that is not valid UTF-8 is written as U+FFFD, so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Whether the byte stands for itself inside a JSON string and is ASCII:
// append_json_string writes it as it is, and a reader takes it as it is.
constexpr bool is_plain_json_ascii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Appends the decimal digits of `value` (all 39 at most; "0" for zero).
void append_decimal(std::string& out, uint64_t value);
void append_decimal(std::string& out, unsigned __int128 value);

class JsonWriter {
 public:
  enum class Style { Compact, Pretty };

  explicit JsonWriter(Style style = Style::Compact, size_t initial_capacity = 128);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The name of the next object member; its value follows.
  void key(std::string_view name);

  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void number(uint32_t value) { number(uint64_t{value}); }
  void number(uint64_t value);
  void number(unsigned __int128 value);
  // The text, or null when absent.
  void optional_string(const std::optional<std::string>& text);

  const std::string& text() const { return out_; }
  // Hands over the text written so far; the writer is then empty.
  std::string take();

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent(size_t depth);

  std::string out_;
  Style style_;
  // One entry per open array or object: whether it has a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

}  // namespace kelvon::index
