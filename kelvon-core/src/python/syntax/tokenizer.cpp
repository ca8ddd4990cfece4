#include "python/syntax/tokenizer.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "python/syntax/unicode_identifiers.h"
#include "python/syntax/unicode_names.h"

namespace kelvon::python::syntax {
namespace {

enum CharClass : uint8_t {
  kIdentStart = 1,
  kDigit = 2,
  kHexDigit = 4,
  kSpace = 8,
};

constexpr auto kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kIdentStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kIdentStart;
  t['_'] |= kIdentStart;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHexDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  t[' '] |= kSpace;
  t['\t'] |= kSpace;
  t['\f'] |= kSpace;
  return t;
}();

bool is_ident_start(unsigned char c) { return kClasses[c] & kIdentStart; }
bool is_ident_char(unsigned char c) { return kClasses[c] & (kIdentStart | kDigit); }
bool is_digit(unsigned char c) { return kClasses[c] & kDigit; }
bool is_hex(unsigned char c) { return kClasses[c] & kHexDigit; }
bool is_space(unsigned char c) { return kClasses[c] & kSpace; }
bool is_line_end(unsigned char c) { return c == '\n' || c == '\r'; }

constexpr std::array<unsigned char, 2> kLineEnds{'\n', '\r'};

// Skips, eight bytes at a time, the bytes from `p` that are none of
// `stops` and (when `stop_at_high`) below 0x80; the offset of the first
// stop, or of the last whole word's end. Strings and comments are long runs
// of plain bytes, so the byte loops after it rarely take more than a step.
template <size_t N>
uint32_t skip_plain_words(const unsigned char* s, uint32_t p, uint32_t n,
                          const std::array<unsigned char, N>& stops, bool stop_at_high) {
  if constexpr (std::endian::native != std::endian::little) return p;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // High bits mark the zero bytes of x; only bytes above the first real
  // zero can be marked falsely, so the lowest mark is exact.
  const auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  while (n - p >= 8) {
    uint64_t word;
    std::memcpy(&word, s + p, 8);
    uint64_t marks = stop_at_high ? word & kHighs : 0;
    for (const unsigned char stop : stops) marks |= zero_bytes(word ^ (kOnes * stop));
    if (marks != 0) return p + static_cast<uint32_t>(std::countr_zero(marks) / 8);
    p += 8;
  }
  return p;
}

// The offset of the first byte that is not part of well-formed UTF-8, or
// `n`. Source text is overwhelmingly ASCII, so 32 bytes are tested at once.
uint32_t first_invalid_utf8(const unsigned char* s, uint32_t n, uint32_t i) {
  while (i < n) {
    if (n - i >= 32) {
      uint64_t words[4];
      std::memcpy(words, s + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    uint32_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (n - i < length) return i;
    if (s[i + 1] < low || s[i + 1] > high) return i;
    for (uint32_t k = 2; k < length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += length;
  }
  return n;
}

// Decodes the well-formed UTF-8 sequence at `s`; returns its length.
uint32_t decode_utf8(const unsigned char* s, char32_t& out) {
  unsigned char c = s[0];
  if (c < 0x80) {
    out = c;
    return 1;
  }
  if (c < 0xE0) {
    out = (char32_t(c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    out = (char32_t(c & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  out = (char32_t(c & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
        (s[3] & 0x3F);
  return 4;
}

std::string hex_code_point(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

char closing_for(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

// Where an escape sequence ends, or why it is malformed.
struct Escape {
  uint32_t end = 0;  // past the escape, or past the bad part of it
  const char* error = nullptr;
};

// Reads the escape sequence at `p` (a backslash) of `s`, in a literal that
// is not raw. Unknown escapes are only warnings in Python; malformed \x,
// \u, \U and \N are errors.
Escape read_escape(std::string_view s, uint32_t p, bool bytes_literal) {
  const auto size = static_cast<uint32_t>(s.size());
  const auto at = [&](uint32_t i) -> unsigned char {
    return i < size ? static_cast<unsigned char>(s[i]) : 0;
  };
  const auto fail = [](const char* message, uint32_t end) { return Escape{end, message}; };
  const auto hex_run = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (!is_hex(at(p + 2 + i))) return false;
    }
    return true;
  };
  const unsigned char c = at(p + 1);
  if (c == '\n') return Escape{p + 2};
  if (c == '\r') return Escape{p + (at(p + 2) == '\n' ? 3u : 2u)};
  if (c == 'x') {
    if (!hex_run(2)) {
      return fail(bytes_literal ? "(value error) invalid \\x escape"
                                : "(unicode error) truncated \\xXX escape",
                  p + 2);
    }
    return Escape{p + 4};
  }
  if (!bytes_literal && (c == 'u' || c == 'U')) {
    const uint32_t count = c == 'u' ? 4 : 8;
    if (!hex_run(count)) {
      return fail(c == 'u' ? "(unicode error) truncated \\uXXXX escape"
                           : "(unicode error) truncated \\UXXXXXXXX escape",
                  p + 2);
    }
    if (c == 'U') {
      uint32_t value = 0;
      for (uint32_t i = 0; i < 8; ++i) {
        const unsigned char h = at(p + 2 + i);
        value = value * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        if (value > 0x10FFFF) return fail("(unicode error) illegal Unicode character", p + 10);
      }
    }
    return Escape{p + 2 + count};
  }
  if (!bytes_literal && c == 'N') {
    uint32_t q = p + 2;
    bool ok = at(q) == '{';
    if (ok) {
      ++q;
      while (is_ident_char(at(q)) || at(q) == ' ' || at(q) == '-') ++q;
      ok = at(q) == '}' && q > p + 3;
    }
    if (!ok) return fail("(unicode error) malformed \\N character escape", q);
    if (!is_unicode_character_name(s.substr(p + 3, q - p - 3))) {
      return fail("(unicode error) unknown Unicode character name", q + 1);
    }
    return Escape{q + 1};
  }
  // A non-ASCII character after the backslash is checked by the caller.
  if (c >= 0x80 || p + 1 >= size) return Escape{p + 1};
  return Escape{p + 2};
}

}  // namespace

Tokenizer::Tokenizer(std::string_view source) : source_(source) {
  constexpr size_t kLimit = std::numeric_limits<uint32_t>::max();
  size_ = static_cast<uint32_t>(source.size() < kLimit ? source.size() : kLimit);
  if (source_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  const void* nul = std::memchr(source_.data(), 0, size_);
  nul_at_ = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - source_.data()) : size_;
  bad_utf8_at_ = first_invalid_utf8(bytes(), size_, pos_);
}

Token Tokenizer::error(std::string message, uint32_t start, uint32_t end) {
  done_ = true;
  if (end > size_) end = size_;
  if (start > end) start = end;
  error_ = SyntaxError{std::move(message), start, end};
  return make(TokenKind::EndOfFile, start, end);
}

uint32_t Tokenizer::line_of(uint32_t offset) const {
  uint32_t line = 1;
  const unsigned char* s = bytes();
  for (uint32_t i = 0; i < offset && i < size_; ++i) {
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 >= size_ || s[i + 1] != '\n'))) ++line;
  }
  return line;
}

uint32_t Tokenizer::line_end_from(uint32_t p) const {
  p = skip_plain_words(bytes(), p, size_, kLineEnds, false);
  while (p < size_ && !is_line_end(at(p))) ++p;
  return p;
}

uint32_t Tokenizer::line_end_length(uint32_t p) const {
  if (p >= size_) return 0;
  if (source_[p] == '\n') return 1;
  if (source_[p] == '\r') return (p + 1 < size_ && source_[p + 1] == '\n') ? 2 : 1;
  return 0;
}

// In a raw literal a backslash still keeps the next character (a quote, a
// line end, another backslash) from ending the literal. A non-ASCII
// character after it is left to the caller's checks.
uint32_t Tokenizer::raw_escape_length(uint32_t p) const {
  if (uint32_t length = line_end_length(p + 1)) return 1 + length;
  return (p + 1 < size_ && at(p + 1) < 0x80) ? 2 : 1;
}

// The string whose literal text or replacement field is being read; only
// called while one is open.
const Tokenizer::Frame& Tokenizer::innermost_string() const {
  int i = frame_count_ - 1;
  while (frames_[i].kind != kStringFrame) --i;
  return frames_[i];
}

unsigned char Tokenizer::at(uint32_t p) const {
  return p < size_ ? static_cast<unsigned char>(source_[p]) : 0;
}

std::expected<Token, SyntaxError> Tokenizer::next() {
  Token token = lex();
  if (failed()) return std::unexpected(take_error());
  return token;
}

Token Tokenizer::lex() {
  if (done_) return make(TokenKind::EndOfFile, size_, size_);
  if (!checked_) {
    checked_ = true;
    if (source_.size() > size_) return error("source file too large", 0, 0);
    if (nul_at_ < size_)
      return error("source code cannot contain null bytes", nul_at_, nul_at_ + 1);
    if (bad_utf8_at_ < size_) {
      static constexpr char kDigits[] = "0123456789abcdef";
      unsigned char b = at(bad_utf8_at_);
      std::string message = "'utf-8' codec can't decode byte 0x";
      message += kDigits[b >> 4];
      message += kDigits[b & 0xF];
      return error(std::move(message), bad_utf8_at_, bad_utf8_at_ + 1);
    }
  }
  if (pending_dedents_ > 0) {
    --pending_dedents_;
    return make(TokenKind::Dedent, pos_, pos_);
  }
  if (frame_count_ > 0) {
    const Frame& top = frames_[frame_count_ - 1];
    if (top.kind == kStringFrame || (top.kind == kFieldFrame && top.in_format_spec))
      return read_string_part();
  }
  if (at_line_start_) {
    Token token;
    if (read_indentation(token)) return token;
  }
  return read_token();
}

// Measures the indentation of the next line that holds a token, skipping
// blank and comment-only lines. Produces an Indent or the first Dedent when
// the level changes.
bool Tokenizer::read_indentation(Token& token) {
  // An error is the token produced: the end-of-file token at the error.
  auto fail = [&](const char* message, uint32_t start, uint32_t end) {
    token = error(message, start, end);
    return true;
  };
  for (;;) {
    uint32_t line_start = pos_;
    uint32_t column = 0, alt_column = 0;
    // A backslash continuation inside the indentation: the column where the
    // first one stands (when not at the margin) is the line's indentation,
    // in both counts, so tabs before it count as 8 columns in each.
    bool continued = false;
    uint32_t continued_column = 0;
    for (;;) {
      unsigned char c = at(pos_);
      if (pos_ >= size_) break;
      if (c == ' ') {
        ++column;
        ++alt_column;
      } else if (c == '\t') {
        column = (column / 8 + 1) * 8;
        ++alt_column;
      } else if (c == '\f') {
        column = alt_column = 0;
      } else if (c == '\\' && line_end_length(pos_ + 1) > 0) {
        if (!continued && column != 0) {
          continued = true;
          continued_column = column;
        }
        pos_ += line_end_length(pos_ + 1);
        if (pos_ + 1 >= size_) return fail("unexpected EOF while parsing", pos_, pos_ + 1);
      } else {
        break;
      }
      ++pos_;
    }
    unsigned char c = at(pos_);
    if (pos_ >= size_) return false;
    if (c == '#' || is_line_end(c)) {
      pos_ = line_end_from(pos_);
      pos_ += line_end_length(pos_);
      continue;
    }
    at_line_start_ = false;
    if (continued) column = alt_column = continued_column;
    static constexpr const char* kTabError = "inconsistent use of tabs and spaces in indentation";
    uint32_t top = indent_columns_[indent_depth_];
    if (column == top) {
      if (alt_column != indent_alt_columns_[indent_depth_])
        return fail(kTabError, line_start, pos_);
      return false;
    }
    if (column > top) {
      if (indent_depth_ + 1 >= kMaxIndent)
        return fail("too many levels of indentation", line_start, pos_);
      if (alt_column <= indent_alt_columns_[indent_depth_])
        return fail(kTabError, line_start, pos_);
      ++indent_depth_;
      indent_columns_[indent_depth_] = column;
      indent_alt_columns_[indent_depth_] = alt_column;
      token = make(TokenKind::Indent, line_start, pos_);
      return true;
    }
    int dedents = 0;
    while (indent_depth_ > 0 && column < indent_columns_[indent_depth_]) {
      --indent_depth_;
      ++dedents;
    }
    if (column != indent_columns_[indent_depth_]) {
      return fail("unindent does not match any outer indentation level", line_start, pos_);
    }
    if (alt_column != indent_alt_columns_[indent_depth_]) return fail(kTabError, line_start, pos_);
    pending_dedents_ = dedents - 1;
    token = make(TokenKind::Dedent, pos_, pos_);
    return true;
  }
}

Token Tokenizer::read_token() {
  for (;;) {
    unsigned char c = at(pos_);
    if (is_space(c)) {
      ++pos_;
    } else if (c == '\\') {
      uint32_t length = line_end_length(pos_ + 1);
      if (length == 0) {
        if (pos_ + 1 >= size_) return error("unexpected EOF while parsing", pos_, pos_ + 1);
        return error("unexpected character after line continuation character", pos_, pos_ + 1);
      }
      pos_ += 1 + length;
      // Inside brackets the end reports the bracket that was never closed.
      if (pos_ >= size_ && frame_count_ == 0)
        return error("unexpected EOF while parsing", pos_ - 1 - length, pos_);
    } else if (c == '#') {
      pos_ = line_end_from(pos_);
    } else if (is_line_end(c)) {
      uint32_t length = line_end_length(pos_);
      if (frame_count_ > 0) {
        pos_ += length;
        continue;
      }
      Token token = make(TokenKind::Newline, pos_, pos_ + length);
      pos_ += length;
      at_line_start_ = true;
      return token;
    } else {
      break;
    }
  }
  if (pos_ >= size_) return at_end();
  uint32_t start = pos_;
  unsigned char c = at(pos_);
  if (is_ident_start(c) || c >= 0x80) return read_name_or_string(start);
  if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) return read_number(start);
  if (c == '"' || c == '\'') return read_string(start, start, false, false);
  return read_operator(start);
}

Token Tokenizer::at_end() {
  if (frame_count_ > 0) {
    const Frame& top = frames_[frame_count_ - 1];
    if (top.kind == kFieldFrame) {
      const char* kind_name = innermost_string().template_string ? "t-string" : "f-string";
      return error(std::string(kind_name) + ": expecting '}'", top.start, size_);
    }
    return error(std::string("'") + top.kind + "' was never closed", top.start, top.start + 1);
  }
  if (!at_line_start_) {
    at_line_start_ = true;
    return make(TokenKind::Newline, size_, size_);
  }
  if (indent_depth_ > 0) {
    --indent_depth_;
    return make(TokenKind::Dedent, size_, size_);
  }
  done_ = true;
  return make(TokenKind::EndOfFile, size_, size_);
}

Token Tokenizer::invalid_character(uint32_t p) {
  char32_t c;
  uint32_t length = decode_utf8(bytes() + p, c);
  if (!is_printable(c))
    return error("invalid non-printable character " + hex_code_point(c), p, p + length);
  return error("invalid character '" + std::string(source_.substr(p, length)) + "' (" +
                   hex_code_point(c) + ")",
               p, p + length);
}

Token Tokenizer::read_name_or_string(uint32_t start) {
  const unsigned char* s = bytes();
  uint32_t p = start;
  while (p < size_ && is_ident_char(s[p])) ++p;
  if (p < size_ && s[p] >= 0x80) {
    while (p < size_) {
      if (is_ident_char(s[p])) {
        ++p;
        continue;
      }
      if (s[p] < 0x80) break;
      char32_t code;
      uint32_t length = decode_utf8(s + p, code);
      if (!(p == start ? is_xid_start(code) : is_xid_continue(code))) return invalid_character(p);
      p += length;
    }
  } else if (p - start <= 2 && p < size_ && (s[p] == '"' || s[p] == '\'')) {
    // A string prefix: r, u, b, f or t, or r with one of b, f, t.
    bool raw = false, bytes_prefix = false, formatted = false, templated = false, unicode = false;
    bool valid = true;
    for (uint32_t i = start; i < p; ++i) {
      bool* flag = nullptr;
      switch (s[i] | 0x20) {
        case 'r':
          flag = &raw;
          break;
        case 'b':
          flag = &bytes_prefix;
          break;
        case 'f':
          flag = &formatted;
          break;
        case 't':
          flag = &templated;
          break;
        case 'u':
          flag = &unicode;
          break;
        default:
          break;
      }
      if (!flag || *flag) {
        valid = false;
        break;
      }
      *flag = true;
    }
    int kinds = bytes_prefix + formatted + templated + unicode;
    if (valid && kinds + raw == static_cast<int>(p - start) && kinds <= 1 && !(unicode && raw)) {
      if (formatted || templated) return open_string(start, p, raw, templated);
      return read_string(start, p, raw, bytes_prefix);
    }
  }
  pos_ = p;
  return make(TokenKind::Name, start, p);
}

Token Tokenizer::read_number(uint32_t start) {
  uint32_t p = start;
  auto invalid = [&](const char* kind) {
    return error(std::string("invalid ") + kind + " literal", start, p + 1);
  };
  // Digits with single underscores between them; false when an underscore
  // is not followed by a digit.
  auto digits = [&](auto accept) {
    for (;;) {
      while (accept(at(p))) ++p;
      if (at(p) != '_') return true;
      ++p;
      if (!accept(at(p))) return false;
    }
  };
  // A number may touch only the keywords that can follow one in valid code
  // (`1if x else y`); any other letter right after it is an error.
  auto finish = [&](const char* kind) -> Token {
    unsigned char c = at(p), c1 = at(p + 1), c2 = at(p + 2);
    bool keyword = (c == 'a' && c1 == 'n' && c2 == 'd') ||
                   (c == 'e' && c1 == 'l' && c2 == 's' && at(p + 3) == 'e') ||
                   (c == 'f' && c1 == 'o' && c2 == 'r') ||
                   (c == 'i' && (c1 == 'f' || c1 == 'n' || c1 == 's')) || (c == 'o' && c1 == 'r') ||
                   (c == 'n' && c1 == 'o' && c2 == 't');
    if (!keyword && is_ident_char(c)) return invalid(kind);
    pos_ = p;
    return make(TokenKind::Number, start, p);
  };
  auto prefixed = [&](const char* kind, unsigned char limit) -> Token {
    p += 2;
    auto accept = [limit](unsigned char c) {
      return limit == 16 ? is_hex(c) : (c >= '0' && c < '0' + limit);
    };
    do {
      if (at(p) == '_') ++p;
      if (!accept(at(p))) {
        if (limit < 10 && is_digit(at(p))) {
          return error(std::string("invalid digit '") + char(at(p)) + "' in " + kind + " literal",
                       start, p + 1);
        }
        return invalid(kind);
      }
      while (accept(at(p))) ++p;
    } while (at(p) == '_');
    if (limit < 10 && is_digit(at(p))) {
      return error(std::string("invalid digit '") + char(at(p)) + "' in " + kind + " literal",
                   start, p + 1);
    }
    return finish(kind);
  };

  if (at(p) == '0') {
    unsigned char x = at(p + 1) | 0x20;
    if (x == 'x') return prefixed("hexadecimal", 16);
    if (x == 'o') return prefixed("octal", 8);
    if (x == 'b') return prefixed("binary", 2);
  }
  // A zero followed by other digits (0777) is only allowed before a
  // fraction, an exponent or a 'j'.
  bool leading_zero = false;
  if (at(p) != '.') {
    bool zero = at(p) == '0';
    if (!digits(is_digit)) return invalid("decimal");
    if (zero) {
      for (uint32_t i = start; i < p; ++i) leading_zero |= at(i) != '0' && at(i) != '_';
    }
  }
  bool is_float = false;
  if (at(p) == '.') {
    is_float = true;
    ++p;
    if (is_digit(at(p)) && !digits(is_digit)) return invalid("decimal");
  }
  if ((at(p) | 0x20) == 'e') {
    uint32_t q = p + 1;
    if (at(q) == '+' || at(q) == '-') ++q;
    if (is_digit(at(q))) {
      is_float = true;
      p = q;
      if (!digits(is_digit)) return invalid("decimal");
    }
  }
  if ((at(p) | 0x20) == 'j') {
    ++p;
    return finish("imaginary");
  }
  if (is_float) return finish("decimal");
  // An 'e' that starts no exponent is left to the keyword check: CPython
  // backs off at `else` there (`1 if 09else 2`) before it looks at zeros.
  if (leading_zero && (at(p) | 0x20) != 'e') {
    return error(
        "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
        "integers",
        start, p);
  }
  const Token token = finish("decimal");
  if (p - start > kMaxIntDigits && !leading_zero && !error_) {
    // CPython converts the literal to an int, which refuses more digits
    // than its limit; underscores and leading zeros do not count. One with
    // leading zeros (kept before `else`) becomes a float, of any length.
    uint32_t count = 0;
    for (uint32_t i = start; i < p; ++i) {
      if (is_digit(at(i)) && (count > 0 || at(i) != '0')) ++count;
    }
    if (count > kMaxIntDigits) {
      return error("Exceeds the limit (4300 digits) for integer string conversion: value has " +
                       std::to_string(count) +
                       " digits; use sys.set_int_max_str_digits() to increase the limit - "
                       "Consider hexadecimal for huge integer literals to avoid decimal "
                       "conversion limits.",
                   start, p);
    }
  }
  return token;
}

bool Tokenizer::skip_escape(uint32_t& p, bool bytes_literal) {
  const Escape escape = read_escape(source_.substr(0, size_), p, bytes_literal);
  if (escape.error != nullptr) {
    error(escape.error, p, escape.end);
    return false;
  }
  p = escape.end;
  return true;
}

std::expected<void, SyntaxError> check_escapes(std::string_view text) {
  for (uint32_t p = 0; p < text.size();) {
    if (text[p] != '\\') {
      ++p;
      continue;
    }
    const Escape escape = read_escape(text, p, false);
    if (escape.error != nullptr) return std::unexpected(SyntaxError{escape.error, p, escape.end});
    p = escape.end;
  }
  return {};
}

Token Tokenizer::unterminated(uint32_t start, uint32_t at_offset, bool triple, const char* kind) {
  std::string message = "unterminated ";
  if (triple) message += "triple-quoted ";
  message += kind;
  // At the end of the text, a final line break still belongs to the last line.
  uint32_t detected = at_offset;
  if (detected >= size_ && size_ > 0 && is_line_end(at(size_ - 1))) detected = size_ - 1;
  message += " literal (detected at line " + std::to_string(line_of(detected)) + ")";
  return error(std::move(message), start, at_offset);
}

Token Tokenizer::read_string(uint32_t start, uint32_t quote_at, bool raw, bool bytes_literal) {
  const unsigned char* s = bytes();
  unsigned char quote = s[quote_at];
  uint32_t p = quote_at + 1;
  bool triple = at(p) == quote && at(p + 1) == quote;
  if (triple) p += 2;
  const std::array<unsigned char, 4> stops{quote, '\\', '\n', '\r'};
  for (;;) {
    p = skip_plain_words(s, p, size_, stops, bytes_literal);
    while (p < size_) {
      unsigned char c = s[p];
      if (c == quote || c == '\\' || is_line_end(c) || c >= 0x80) break;
      ++p;
    }
    if (p >= size_) return unterminated(start, p, triple, "string");
    unsigned char c = s[p];
    if (c == quote) {
      ++p;
      if (!triple) break;
      if (at(p) == quote && at(p + 1) == quote) {
        p += 2;
        break;
      }
    } else if (c == '\\') {
      if (raw) {
        p += raw_escape_length(p);
      } else if (!skip_escape(p, bytes_literal)) {
        return failure();
      }
    } else if (is_line_end(c)) {
      if (!triple) return unterminated(start, p, false, "string");
      ++p;
    } else {
      if (bytes_literal)
        return error("bytes can only contain ASCII literal characters", start, p + 1);
      ++p;
    }
  }
  pos_ = p;
  return make(TokenKind::String, start, p);
}

Token Tokenizer::open_string(uint32_t start, uint32_t quote_at, bool raw, bool template_string) {
  if (string_depth_ >= kMaxStrings) return error("too many nested f-strings", start, quote_at + 1);
  Frame& frame = frames_[frame_count_++];
  ++string_depth_;
  frame = Frame{};
  frame.start = start;
  frame.kind = kStringFrame;
  frame.quote = source_[quote_at];
  frame.quote_length = (at(quote_at + 1) == frame.quote && at(quote_at + 2) == frame.quote) ? 3 : 1;
  frame.raw = raw;
  frame.template_string = template_string;
  pos_ = quote_at + frame.quote_length;
  return make(template_string ? TokenKind::TStringStart : TokenKind::FStringStart, start, pos_);
}

// Reads the literal text of an f-string or t-string, or of a format spec,
// up to the next replacement field or the closing quote.
Token Tokenizer::read_string_part() {
  Frame& top = frames_[frame_count_ - 1];
  bool spec = top.kind == kFieldFrame;
  const Frame& string = innermost_string();
  const char* kind_name = string.template_string ? "t-string" : "f-string";
  bool triple = string.quote_length == 3;
  unsigned char quote = string.quote;
  const unsigned char* s = bytes();

  const std::array<unsigned char, 6> stops{quote, '\\', '{', '}', '\n', '\r'};
  uint32_t p = pos_;
  for (;;) {
    p = skip_plain_words(s, p, size_, stops, false);
    while (p < size_) {
      unsigned char c = s[p];
      if (c == quote || c == '\\' || c == '{' || c == '}' || is_line_end(c)) break;
      ++p;
    }
    if (p >= size_) break;
    unsigned char c = s[p];
    if (c == quote) {
      if (!triple || (at(p + 1) == quote && at(p + 2) == quote)) break;
      ++p;
    } else if (c == '{' || c == '}') {
      // In a format spec only "{{" after a nested field is an escape, as
      // CPython has it; "}}" never is.
      const bool escaped = at(p + 1) == c && (!spec || (c == '{' && top.spec_has_field));
      if (!escaped) break;
      p += 2;
    } else if (c == '\\') {
      unsigned char next = at(p + 1);
      if (next == '{' || next == '}') {
        ++p;
      } else if (string.raw) {
        p += raw_escape_length(p);
      } else if (!skip_escape(p, false)) {
        return failure();
      }
    } else {
      if (!triple) break;
      p += line_end_length(p);
    }
  }
  if (p > pos_) {
    Token token =
        make(string.template_string ? TokenKind::TStringMiddle : TokenKind::FStringMiddle, pos_, p);
    pos_ = p;
    return token;
  }

  if (p >= size_) return unterminated(string.start, p, triple, kind_name);
  unsigned char c = s[p];
  if (c == quote) {
    if (spec) return error(std::string(kind_name) + ": expecting '}'", top.start, p);
    pos_ = p + string.quote_length;
    --frame_count_;
    --string_depth_;
    return make(string.template_string ? TokenKind::TStringEnd : TokenKind::FStringEnd, p, pos_);
  }
  if (c == '{') {
    if (spec) top.spec_has_field = true;
    return open_field(p, spec ? top.field_level + 1 : 1);
  }
  if (c == '}') {
    if (!spec) return error(std::string(kind_name) + ": single '}' is not allowed", p, p + 1);
    --frame_count_;
    --bracket_count_;
    pos_ = p + 1;
    return make(TokenKind::RBrace, p, pos_);
  }
  // A line end in the format spec of a single-quoted string ends the format spec
  // and what follows is read as the rest of the field, but only before the
  // spec's first nested field, as CPython has it.
  if (spec && !top.spec_has_field) {
    top.in_format_spec = false;
    return read_token();
  }
  return unterminated(string.start, p, false, kind_name);
}

Token Tokenizer::open_field(uint32_t p, uint8_t level) {
  if (level > 3) return error("f-string: expressions nested too deeply", p, p + 1);
  Token token = push_bracket(kFieldFrame, p, TokenKind::LBrace);
  if (!error_) frames_[frame_count_ - 1].field_level = level;
  return token;
}

Token Tokenizer::push_bracket(char kind, uint32_t start, TokenKind token) {
  if (bracket_count_ >= kMaxBrackets) return error("too many nested parentheses", start, start + 1);
  ++bracket_count_;
  Frame& frame = frames_[frame_count_++];
  frame = Frame{};
  frame.start = start;
  frame.kind = kind;
  pos_ = start + 1;
  return make(token, start, pos_);
}

Token Tokenizer::close_bracket(char kind, uint32_t start, TokenKind token) {
  if (frame_count_ == 0) return error(std::string("unmatched '") + kind + "'", start, start + 1);
  const Frame& top = frames_[frame_count_ - 1];
  if (top.kind == kFieldFrame) {
    if (kind != '}')
      return error(std::string("f-string: unmatched '") + kind + "'", start, start + 1);
  } else if (closing_for(top.kind) != kind) {
    return error(std::string("closing parenthesis '") + kind +
                     "' does not match opening parenthesis '" + top.kind + "'",
                 start, start + 1);
  }
  --frame_count_;
  --bracket_count_;
  pos_ = start + 1;
  return make(token, start, pos_);
}

bool Tokenizer::in_braces_inside_string() const {
  // Any brace inside an f-string will do: the parser takes a conversion
  // only where such a brace opens a field.
  return string_depth_ > 0 && frames_[frame_count_ - 1].kind == '{';
}

Token Tokenizer::read_operator(uint32_t start) {
  unsigned char c = at(start), c1 = at(start + 1), c2 = at(start + 2);
  auto op = [&](TokenKind kind, uint32_t length) {
    pos_ = start + length;
    return make(kind, start, pos_);
  };
  // An operator optionally followed by '='.
  auto with_equal = [&](TokenKind plain, TokenKind equal) {
    return c1 == '=' ? op(equal, 2) : op(plain, 1);
  };
  bool in_field = frame_count_ > 0 && frames_[frame_count_ - 1].kind == kFieldFrame;
  switch (c) {
    case '(':
      return push_bracket('(', start, TokenKind::LParen);
    case '[':
      return push_bracket('[', start, TokenKind::LSquare);
    case '{':
      return push_bracket('{', start, TokenKind::LBrace);
    case ')':
      return close_bracket(')', start, TokenKind::RParen);
    case ']':
      return close_bracket(']', start, TokenKind::RSquare);
    case '}':
      return close_bracket('}', start, TokenKind::RBrace);
    case ':':
      // At the top level of a replacement field a colon starts the format
      // spec, even before '=' (`f"{x:=5}"`).
      if (in_field) {
        frames_[frame_count_ - 1].in_format_spec = true;
        return op(TokenKind::Colon, 1);
      }
      return with_equal(TokenKind::Colon, TokenKind::ColonEqual);
    case ',':
      return op(TokenKind::Comma, 1);
    case ';':
      return op(TokenKind::Semi, 1);
    case '~':
      return op(TokenKind::Tilde, 1);
    case '+':
      return with_equal(TokenKind::Plus, TokenKind::PlusEqual);
    case '-':
      if (c1 == '>') return op(TokenKind::RArrow, 2);
      return with_equal(TokenKind::Minus, TokenKind::MinEqual);
    case '*':
      if (c1 == '*')
        return c2 == '=' ? op(TokenKind::DoubleStarEqual, 3) : op(TokenKind::DoubleStar, 2);
      return with_equal(TokenKind::Star, TokenKind::StarEqual);
    case '/':
      if (c1 == '/')
        return c2 == '=' ? op(TokenKind::DoubleSlashEqual, 3) : op(TokenKind::DoubleSlash, 2);
      return with_equal(TokenKind::Slash, TokenKind::SlashEqual);
    case '%':
      return with_equal(TokenKind::Percent, TokenKind::PercentEqual);
    case '@':
      return with_equal(TokenKind::At, TokenKind::AtEqual);
    case '&':
      return with_equal(TokenKind::Amper, TokenKind::AmperEqual);
    case '|':
      return with_equal(TokenKind::VBar, TokenKind::VBarEqual);
    case '^':
      return with_equal(TokenKind::CircumFlex, TokenKind::CircumFlexEqual);
    case '=':
      return with_equal(TokenKind::Equal, TokenKind::EqEqual);
    case '<':
      if (c1 == '<')
        return c2 == '=' ? op(TokenKind::LeftShiftEqual, 3) : op(TokenKind::LeftShift, 2);
      if (c1 == '>') return error("invalid syntax", start, start + 2);
      return with_equal(TokenKind::Less, TokenKind::LessEqual);
    case '>':
      if (c1 == '>')
        return c2 == '=' ? op(TokenKind::RightShiftEqual, 3) : op(TokenKind::RightShift, 2);
      return with_equal(TokenKind::Greater, TokenKind::GreaterEqual);
    case '.':
      if (c1 == '.' && c2 == '.') return op(TokenKind::Ellipsis, 3);
      return op(TokenKind::Dot, 1);
    case '!':
      if (c1 == '=') return op(TokenKind::NotEqual, 2);
      // A conversion (`!r`) is the only other use: in a field, or in a
      // brace of an f-string, which after a line end in a format specifier
      // CPython reads as a nested field (`f"{x:\n{y!r}}"`).
      if (in_field || in_braces_inside_string()) return op(TokenKind::Exclamation, 1);
      return error("invalid syntax", start, start + 1);
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return invalid_character(start);
  return error("invalid syntax", start, start + 1);
}

}  // namespace kelvon::python::syntax
