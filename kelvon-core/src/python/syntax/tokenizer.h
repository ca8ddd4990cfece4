// The Python tokenizer. It produces the token stream CPython's tokenizer
// produces (the kinds of the `token` module, with operators told apart),
// one token at a time, so a whole file's tokens are never held at once.
//
// F-strings and t-strings follow the Python 3.12 rules: the literal parts
// come as FStringMiddle tokens, and each replacement field as ordinary
// tokens between LBrace and RBrace (with Exclamation and Colon for the
// conversion and the format spec, whose literal text is FStringMiddle
// again), so the parser checks the expressions inside them.
//
// The stream's shape, which the parser relies on:
// - Blank and comment-only lines give no token; inside brackets line ends
//   give none either. Newline covers "\n", "\r\n" or a lone "\r".
// - At the end: Newline (empty, at the end) when the last logical line has
//   tokens, one empty Dedent per open level, then EndOfFile.
// - Indent covers the line's leading whitespace; Dedent is empty, at the
//   line's first token.
// - A Middle token is never empty and spans a whole literal run, `{{` and
//   `}}` included. At the top level of a field ':' always starts the format
//   spec (`f"{x:=5}"` has the format spec "=5"); inside a format spec '{' always opens a
//   nested field. Exclamation only occurs at the top level of a field.
//
// Over the CPython 3.13 standard library held in memory it reads about
// 250 MB/s: a NUL scan and a UTF-8 check up front, then one pass in which
// no token allocates.
// A tokenizer is not shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "python/syntax/syntax_tree.h"

namespace kelvon::python::syntax {

enum class TokenKind : uint8_t {
  EndOfFile,
  Newline,  // end of a logical line
  Indent,
  Dedent,
  Name,     // identifiers and keywords; the parser tells keywords apart
  Number,
  String,   // a whole plain or bytes literal, prefix and quotes included
  FStringStart,
  FStringMiddle,
  FStringEnd,
  TStringStart,
  TStringMiddle,
  TStringEnd,
  // Operators and delimiters.
  LParen, RParen, LSquare, RSquare, LBrace, RBrace,
  Colon, Comma, Semi, Plus, Minus, Star, Slash, VBar, Amper, Less, Greater,
  Equal, Dot, Percent, EqEqual, NotEqual, LessEqual, GreaterEqual, Tilde,
  CircumFlex, LeftShift, RightShift, DoubleStar, PlusEqual, MinEqual,
  StarEqual, SlashEqual, PercentEqual, AmperEqual, VBarEqual, CircumFlexEqual,
  LeftShiftEqual, RightShiftEqual, DoubleStarEqual, DoubleSlash,
  DoubleSlashEqual, At, AtEqual, RArrow, Ellipsis, ColonEqual, Exclamation,
};

// The range first: a token comes back from lex() in two registers, the
// range whole in one of them.
struct Token {
  uint32_t start = 0;  // byte range into the source
  uint32_t end = 0;
  TokenKind kind = TokenKind::EndOfFile;
};

class Tokenizer {
 public:
  // `source` must outlive the tokenizer. A leading byte-order mark is
  // skipped.
  explicit Tokenizer(std::string_view source);

  // The next token, or the first lexical error (a bad character, an
  // unterminated string, inconsistent tabs, a Python 2 number form, a NUL
  // byte, an unindent that matches no outer level, ...). After EndOfFile
  // or an error, further calls return EndOfFile.
  std::expected<Token, SyntaxError> next();

  // As next(), for the parser's hot loop: the token comes back in
  // registers, and a lexical error as an EndOfFile token spanning it, with
  // take_error() holding the error.
  Token lex();
  bool failed() const { return error_.has_value(); }
  // The lexical error met by lex(); only after failed().
  SyntaxError take_error() {
    SyntaxError error = std::move(*error_);
    error_.reset();
    return error;
  }

  std::string_view source() const { return source_; }
  std::string_view text(const Token& t) const { return source_.substr(t.start, t.end - t.start); }

 private:
  // An open bracket, a string with replacement fields being read, or one
  // of its replacement fields. The innermost frame decides how the next
  // bytes are read.
  // Left uninitialised until pushed: a tokenizer is made per file, and
  // most files never open more than a few frames.
  struct Frame {
    uint32_t start;  // offset of the bracket, or of the string's prefix
    char kind;       // '(', '[', '{', or kStringFrame / kFieldFrame
    char quote;      // string frames: the quote character
    uint8_t quote_length;
    bool raw;
    bool template_string;
    bool in_format_spec;  // field frames: after the top-level ':'
    bool spec_has_field;  // field frames: its format spec has opened a nested field
    uint8_t field_level;  // field frames: 1, or more inside a spec
  };
  static constexpr char kStringFrame = 'S';
  static constexpr char kFieldFrame = 'F';
  // CPython's limits: 200 open brackets, 149 nested f-strings, 100
  // indentation levels.
  static constexpr int kMaxBrackets = 200;
  static constexpr int kMaxStrings = 149;
  static constexpr int kMaxIndent = 100;
  // CPython's default limit on the digits of a decimal integer literal.
  static constexpr uint32_t kMaxIntDigits = 4300;

  // True when a token was produced (an error is one).
  bool read_indentation(Token& token);
  Token read_token();
  Token read_string_part();
  Token read_name_or_string(uint32_t start);
  Token read_number(uint32_t start);
  Token read_string(uint32_t start, uint32_t quote_at, bool raw, bool bytes_literal);
  Token open_string(uint32_t start, uint32_t quote_at, bool raw, bool template_string);
  Token read_operator(uint32_t start);
  bool in_braces_inside_string() const;
  Token at_end();
  Token push_bracket(char kind, uint32_t start, TokenKind token);
  Token close_bracket(char kind, uint32_t start, TokenKind token);
  Token open_field(uint32_t start, uint8_t level);
  // Skips the escape sequence at `p` (a backslash) in a literal that is not
  // raw. False on an error, which is then held.
  bool skip_escape(uint32_t& p, bool bytes_literal);
  // Holds the error and ends the stream; the token to return for it.
  Token error(std::string message, uint32_t start, uint32_t end);
  Token failure() const { return make(TokenKind::EndOfFile, error_->start, error_->end); }
  Token unterminated(uint32_t start, uint32_t at_offset, bool triple,
                                            const char* kind);
  Token invalid_character(uint32_t p);
  uint32_t line_of(uint32_t offset) const;
  // The offset of the first line end at or after `p`, or the end.
  uint32_t line_end_from(uint32_t p) const;
  uint32_t line_end_length(uint32_t p) const;
  uint32_t raw_escape_length(uint32_t p) const;
  unsigned char at(uint32_t p) const;
  const Frame& innermost_string() const;
  const unsigned char* bytes() const {
    return reinterpret_cast<const unsigned char*>(source_.data());
  }
  static Token make(TokenKind kind, uint32_t start, uint32_t end) {
    return Token{start, end, kind};
  }

  std::string_view source_;
  uint32_t size_ = 0;
  uint32_t pos_ = 0;
  uint32_t nul_at_ = 0;       // offset of the first NUL byte, or size_
  uint32_t bad_utf8_at_ = 0;  // offset of the first invalid UTF-8 byte, or size_
  bool checked_ = false;      // the NUL and UTF-8 checks have been reported
  bool at_line_start_ = true;
  bool done_ = false;
  std::optional<SyntaxError> error_;
  int pending_dedents_ = 0;
  int indent_depth_ = 0;
  int string_depth_ = 0;
  int frame_count_ = 0;
  int bracket_count_ = 0;
  uint32_t indent_columns_[kMaxIndent + 1] = {};
  uint32_t indent_alt_columns_[kMaxIndent + 1] = {};
  Frame frames_[kMaxBrackets + kMaxStrings + 1];
};

// Checks the escape sequences of `text` read as the body of a string
// literal that is neither raw nor bytes. Fails on the first malformed one
// (a truncated \x, \u or \U, a code point beyond U+10FFFF, a bad \N{...}),
// with its range in `text`.
std::expected<void, SyntaxError> check_escapes(std::string_view text);

}  // namespace kelvon::python::syntax
