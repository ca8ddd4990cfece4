// The Python tokenizer. It produces the token stream CPython's tokenizer
// produces (the kinds of the `token` module, with operators told apart),
// one token at a time, so a whole file's tokens are never held at once.
//
// F-strings and t-strings follow the Python 3.12 rules: the literal parts
// come as FStringMiddle tokens, and each replacement field as ordinary
// tokens between LBrace and RBrace (with Exclamation and Colon for the
// conversion and the format spec, whose literal text is FStringMiddle
// again), so the parser checks the expressions inside them.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "python/syntax_tree.h"

namespace kelvon::python {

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

struct Token {
  TokenKind kind = TokenKind::EndOfFile;
  uint32_t start = 0;  // byte range into the source
  uint32_t end = 0;
};

class Tokenizer {
 public:
  // `source` must outlive the tokenizer. A leading byte-order mark is
  // skipped.
  explicit Tokenizer(std::string_view source);

  // The next token, or the first lexical error (a bad character, an
  // unterminated string, inconsistent tabs, a Python 2 number form, a NUL
  // byte, an unindent that matches no outer level, ...). After EndOfFile
  // or an error, the result of further calls is unspecified.
  std::expected<Token, SyntaxError> next();

  std::string_view source() const { return source_; }
  std::string_view text(const Token& t) const { return source_.substr(t.start, t.end - t.start); }

 private:
  std::string_view source_;
  // The tokenizer's own state (position, indentation stack, bracket depth,
  // f-string mode stack, pending dedents) is laid out by its implementation.
  struct State;
  State* state_ = nullptr;
};

}  // namespace kelvon::python
