/*
 * Turns text and integers into JSON and keeps the streaming writer's layout state.
 * append_json_string copies runs of plain bytes in one go and escapes or replaces only the bytes
 * that need it. JsonWriter sends every value through before_value: a stack of per-container "has a
 * member" flags decides whether a comma, and in pretty style a newline and indent, comes first,
 * and after_key_ keeps a member's value on the key's line. open pushes a flag and close pops it,
 * so begin and end calls must pair. take hands out the text and resets the state so that the
 * writer can be reused.
 */
#include "index/json_writer.h"

#include <array>
#include <cstring>

namespace kelvon::index {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  // Bytes are read as unsigned so that the range checks below work whatever the signedness of
  // char.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // The number of bytes left from the lead byte onward; each branch needs its whole sequence to be
  // inside the text.
  const size_t rest = text.size() - i;
  const auto continuation = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms; "\xc0\xaf"
  // therefore gives 0 at both bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return rest >= 2 && continuation(i + 1) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (rest < 3 || !continuation(i + 1) || !continuation(i + 2)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    return 3;
  }
  // Lead bytes from 0xF5 upward fall through to 0, together with stray continuation bytes.
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (rest < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
    const unsigned char second = byte(i + 1);
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

// Bytes that pass through unchanged are not copied one by one. They build up as the run
// [run_start, i), which flush appends in one call before anything escaped is written.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t run_start = 0;
  size_t i = 0;
  const auto flush = [&] { out.append(text.data() + run_start, i - run_start); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_plain_json_ascii(c)) {
      ++i;
      continue;
    }
    // A valid multibyte sequence is kept in the run. An invalid one replaces only its first byte
    // and then resumes, so the three-byte surrogate "\xed\xa0\x80" becomes three replacement
    // characters.
    if (c >= 0x80) {
      if (const size_t length = utf8_sequence_length(text, i); length != 0) {
        i += length;
        continue;
      }
      flush();
      // The UTF-8 bytes of U+FFFD.
      out.append("\xEF\xBF\xBD");
      run_start = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    // The escaped byte is consumed, and a new run starts after it.
    run_start = ++i;
  }
  // Copies the last run, which may be the whole text when nothing needed escaping.
  flush();
  out.push_back('"');
}

void append_decimal(std::string& out, unsigned __int128 value) {
  // 2^128 - 1 has 39 digits, so 40 places is enough. Digits are filled from the end and copied
  // from `at`.
  std::array<char, 40> digits;
  size_t at = digits.size();
  // do/while, so that zero still writes a single "0".
  do {
    digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(digits.data() + at, digits.size() - at);
}

void append_decimal(std::string& out, uint64_t value) {
  // UINT64_MAX has exactly 20 digits, which fills this buffer.
  std::array<char, 20> digits;
  size_t at = digits.size();
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(digits.data() + at, digits.size() - at);
}

JsonWriter::JsonWriter(Style style, size_t initial_capacity) : style_(style) {
  out_.reserve(initial_capacity);
}

void JsonWriter::newline_and_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

// Called before every key and every value. A value right after its key continues that key's line
// with no comma, the document's top value has no container, and a container's first member gets no
// comma.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_member_.empty()) return;  // the document's own value
  if (has_member_.back()) out_.push_back(',');
  has_member_.back() = true;
  // The depth is the number of open containers, so members of the top object are indented by two
  // spaces.
  if (style_ == Style::Pretty) newline_and_indent(has_member_.size());
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_member_.push_back(false);
}

// An empty container gets no newline before its closing bracket, so it is written as "[]" or "{}".
// One that has members closes on a new line at its parent's depth.
void JsonWriter::close(char bracket) {
  const bool had_member = has_member_.back();
  has_member_.pop_back();
  if (style_ == Style::Pretty && had_member) newline_and_indent(has_member_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

// Keys go through before_value as well, so the comma and indent come before the key and not before
// its value.
void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  if (style_ == Style::Pretty) {
    out_.append(": ");
  } else {
    out_.push_back(':');
  }
  // Tells the next before_value that the value belongs to this key.
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::number(uint64_t value) {
  before_value();
  append_decimal(out_, value);
}

void JsonWriter::number(unsigned __int128 value) {
  before_value();
  append_decimal(out_, value);
}

void JsonWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

std::string JsonWriter::take() {
  // The moved-from string is cleared so that the writer's next text starts empty whatever the move
  // left behind.
  std::string result = std::move(out_);
  out_.clear();
  has_member_.clear();
  after_key_ = false;
  return result;
}

}  // namespace kelvon::index
