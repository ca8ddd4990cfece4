// The parser's view of the token stream: tokens with their keyword already
// told apart, any number of tokens of look-ahead, and speculative reading
// that can be rewound. Only the tokens not yet consumed are kept, except
// while a speculation is open (a `match` subject, a parenthesised `with`
// header), so memory stays small whatever the file's size.
//
// Once the parser reports an error the buffer is poisoned: every read
// yields an end-of-file token, so the recursive descent unwinds without
// checking for failure after every call. A lexical error becomes an
// end-of-file token marked `LexError`, reported where the parser reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "python/syntax/syntax_tree.h"
#include "python/syntax/tokenizer.h"

namespace kelvon::python::syntax {

// Keywords and soft keywords, and what a token is when it is neither.
enum class Kw : uint8_t {
  NotName,   // an operator, literal, ... token
  Plain,     // an identifier that is no keyword
  LexError,  // the end-of-file token standing for a lexical error
  // Hard keywords, in one range.
  False,
  None,
  True,
  And,
  As,
  Assert,
  Async,
  Await,
  Break,
  Class,
  Continue,
  Def,
  Del,
  Elif,
  Else,
  Except,
  Finally,
  For,
  From,
  Global,
  If,
  Import,
  In,
  Is,
  Lambda,
  Nonlocal,
  Not,
  Or,
  Pass,
  Raise,
  Return,
  Try,
  While,
  With,
  Yield,
  // Soft keywords: identifiers everywhere except where the grammar says.
  Match,
  Case,
  Type,
  Underscore,
};

inline bool is_hard_keyword(Kw k) { return k >= Kw::False && k <= Kw::Yield; }

// The keyword spelled by a non-empty identifier text, or Kw::Plain.
Kw classify_name(std::string_view text);

// Laid out as Token, so that one is stored from lex()'s registers.
struct Tok {
  uint32_t start = 0;
  uint32_t end = 0;
  TokenKind kind = TokenKind::EndOfFile;
  Kw kw = Kw::NotName;
};

// An identifier usable as a name: any Name token but a hard keyword.
inline bool is_identifier(const Tok& t) { return t.kw == Kw::Plain || t.kw >= Kw::Match; }

class TokenBuffer {
 public:
  explicit TokenBuffer(std::string_view source) : tokenizer_(source), source_(source) {
    tokens_.reserve(64);
    fetch();
  }

  const Tok& cur() const { return tokens_[pos_]; }
  // The token `k` places after the current one.
  const Tok& peek(size_t k) {
    while (pos_ + k >= tokens_.size()) fetch();
    return tokens_[pos_ + k];
  }
  std::string_view text(const Tok& t) const { return source_.substr(t.start, t.end - t.start); }
  std::string_view source() const { return source_; }
  // End offset of the last consumed token.
  uint32_t prev_end() const { return prev_end_; }

  void advance() {
    if (failed_) return;
    prev_end_ = tokens_[pos_].end;
    if (++pos_ == tokens_.size()) {
      if (speculating_ == 0) {
        tokens_.clear();
        pos_ = 0;
      }
      fetch();
    }
  }

  bool failed() const { return failed_; }

  // Records the first error and poisons the stream. An error reported on
  // the token of a lexical error is that lexical error.
  void fail(std::string_view message, uint32_t start, uint32_t end) {
    if (failed_) return;
    failed_ = true;
    if (cur().kw == Kw::LexError) {
      error_ = *lex_error_;
    } else {
      error_ = SyntaxError{std::string(message), start, end};
    }
    poison_at_ = tokens_.size();
    const auto eof = static_cast<uint32_t>(source_.size());
    tokens_.push_back(Tok{eof, eof, TokenKind::EndOfFile, Kw::NotName});
    pos_ = tokens_.size() - 1;
  }

  // Speculation: `mark` opens one, `rewind` returns to its mark and forgets
  // any error met since, `commit` keeps what was read. Lexical errors stay
  // in the buffer and are met again after a rewind.
  struct Mark {
    size_t pos;
    uint32_t prev_end;
  };
  Mark mark() {
    ++speculating_;
    return Mark{pos_, prev_end_};
  }
  void rewind(Mark m) {
    --speculating_;
    if (failed_) {
      tokens_.resize(poison_at_);
      failed_ = false;
      error_.reset();
    }
    pos_ = m.pos;
    prev_end_ = m.prev_end;
  }
  void commit() { --speculating_; }

  // The first error: the parser's, else a lexical one met in look-ahead.
  std::optional<SyntaxError> error() const {
    if (error_) return error_;
    return lex_error_;
  }

 private:
  // The end-of-file token that stands for the lexical error.
  Tok lex_error_token() const {
    return Tok{lex_error_->start, lex_error_->end, TokenKind::EndOfFile, Kw::LexError};
  }

  void fetch() {
    if (lex_error_) {
      tokens_.push_back(lex_error_token());
      return;
    }
    if (at_end_) {
      tokens_.push_back(end_token_);
      return;
    }
    // The slot is made before the token is read, and filled straight from
    // the registers lex() returns it in: a token kept aside across the
    // vector's growth is spilled and reloaded with a stall on every token.
    Tok& t = tokens_.emplace_back();
    const Token next = tokenizer_.lex();
    t.kind = next.kind;
    t.start = next.start;
    t.end = next.end;
    if (tokenizer_.failed()) {
      lex_error_ = tokenizer_.take_error();
      t = lex_error_token();
      return;
    }
    if (next.kind == TokenKind::Name) {
      t.kw = classify_name(source_.substr(next.start, next.end - next.start));
    } else if (next.kind == TokenKind::EndOfFile) {
      // The tokenizer is not asked again after its end.
      at_end_ = true;
      end_token_ = t;
    }
  }

  Tokenizer tokenizer_;
  std::string_view source_;
  std::vector<Tok> tokens_;
  size_t pos_ = 0;
  uint32_t prev_end_ = 0;
  int speculating_ = 0;
  bool failed_ = false;
  bool at_end_ = false;
  Tok end_token_;
  size_t poison_at_ = 0;
  std::optional<SyntaxError> error_;
  std::optional<SyntaxError> lex_error_;
};

}  // namespace kelvon::python::syntax
