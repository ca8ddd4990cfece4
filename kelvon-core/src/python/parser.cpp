// A recursive-descent parser of Python 3.14 modules.
//
// Expressions are checked, never built: each expression rule returns an
// Expr, a few bits saying what the expression may still turn out to be (an
// assignment or deletion target, a bare name for a keyword argument or an
// assignment expression, ...). A statement is parsed as an expression first
// and its targets are checked once `=`, an augmented operator or `:`
// follows, so ordinary statements are read once. Only two constructs leave
// two readings open past one token, a statement starting with the soft
// keyword `match` and a `with` followed by `(`; those try the first reading
// on buffered tokens and rewind when it fails, which costs at most one more
// pass over the statement's header.
//
// Recursion is bounded. The tokenizer stops brackets beyond 200, f-strings
// beyond 149 and indentation beyond 99 levels, as CPython's does. Chains of
// prefix operators, `**`, conditional expressions and lambda bodies are
// parsed by loops. Beyond that we mirror CPython's two other limits with
// lower bounds, so that we never reject what it accepts: the depth its
// parser stack reaches (6000 levels; the chains above and lambda defaults
// inside one another count), which also bounds our own recursion, and the
// depth of the syntax tree it converts to Python objects (9997 nodes).
#include "python/parser.h"

#include <algorithm>
#include <string>
#include <utility>

#include "python/identifier_normalization.h"
#include "python/token_buffer.h"

namespace kelvon::python {
namespace {

using K = TokenKind;

constexpr int kMaxStack = 6000;
// CPython converts its syntax tree to Python objects by recursion and fails
// when module, statement and expression nodes nest deeper than this.
constexpr uint32_t kMaxTreeDepth = 9997;
constexpr int kMaxBlocks = 1000;

// What an expression may still be used as.
enum : uint8_t {
  kTarget = 1,    // an assignment, `for` or `with` target
  kDel = 2,       // a `del` target
  kSingle = 4,    // a name, attribute or subscript: augmented or annotated target
  kName = 8,      // a bare identifier, not parenthesised
  kStarred = 16,  // `*x` at the top
  kWalrus = 32,   // an unparenthesised `name := value`
  kYield = 64,    // a bare yield expression
  // An attribute or subscript of a parenthesised name, attribute or
  // subscript, `(a).b`: CPython takes `(a)` for the whole target of an
  // annotation, so this one cannot be annotated.
  kParenthesisedBase = 128,
};

struct Expr {
  uint8_t flags = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  // A lower bound of the depth of the expression's syntax tree in CPython.
  uint32_t depth = 1;
};

bool is_compare_op(K k) {
  return k == K::EqEqual || k == K::NotEqual || k == K::Less || k == K::Greater ||
         k == K::LessEqual || k == K::GreaterEqual;
}

bool is_augassign(K k) {
  switch (k) {
    case K::PlusEqual:
    case K::MinEqual:
    case K::StarEqual:
    case K::SlashEqual:
    case K::PercentEqual:
    case K::AmperEqual:
    case K::VBarEqual:
    case K::CircumFlexEqual:
    case K::LeftShiftEqual:
    case K::RightShiftEqual:
    case K::DoubleStarEqual:
    case K::DoubleSlashEqual:
    case K::AtEqual:
      return true;
    default:
      return false;
  }
}

// Binding strength of the binary operators between `|` and `*`; 0 for
// tokens that are none of them.
int binary_precedence(K k) {
  switch (k) {
    case K::VBar:
      return 1;
    case K::CircumFlex:
      return 2;
    case K::Amper:
      return 3;
    case K::LeftShift:
    case K::RightShift:
      return 4;
    case K::Plus:
    case K::Minus:
      return 5;
    case K::Star:
    case K::Slash:
    case K::DoubleSlash:
    case K::Percent:
    case K::At:
      return 6;
    default:
      return 0;
  }
}

bool starts_expression(const Tok& t) {
  switch (t.kind) {
    case K::Name:
      return is_identifier(t) || t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False ||
             t.kw == Kw::Not || t.kw == Kw::Lambda || t.kw == Kw::Await;
    case K::Number:
    case K::String:
    case K::FStringStart:
    case K::TStringStart:
    case K::LParen:
    case K::LSquare:
    case K::LBrace:
    case K::Minus:
    case K::Plus:
    case K::Tilde:
    case K::Ellipsis:
      return true;
    default:
      return false;
  }
}

bool starts_star_expression(const Tok& t) { return t.kind == K::Star || starts_expression(t); }

// Whether a literal's prefix (the letters before its quote) holds
// `letter`, in either case.
bool prefix_has(std::string_view literal, char letter) {
  for (char c : literal) {
    if (c == '\'' || c == '"') break;
    if ((c | 0x20) == letter) return true;
  }
  return false;
}

// Appends an identifier as CPython reads it, in NFKC.
void append_identifier(std::string& out, std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out.append(normalize_identifier(name));
      return;
    }
  }
  out.append(name);
}

bool starts_pattern(const Tok& t) {
  switch (t.kind) {
    case K::Name:
      return is_identifier(t) || t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False;
    case K::Number:
    case K::String:
    case K::FStringStart:
    case K::TStringStart:
    case K::LParen:
    case K::LSquare:
    case K::LBrace:
    case K::Minus:
    case K::Star:
      return true;
    default:
      return false;
  }
}

// Collects the bodies of one compound statement, keeping only those that
// hold an import; the statement itself is kept only when one does.
class Compound {
 public:
  explicit Compound(Statement::Kind kind) { statement_.kind = kind; }
  void add(StatementBody&& body) {
    if (!body.empty()) statement_.bodies.push_back(std::move(body));
  }
  void finish(StatementBody& out) {
    if (!statement_.bodies.empty()) out.push_back(std::move(statement_));
  }

 private:
  Statement statement_;
};

class Parser {
 public:
  explicit Parser(std::string_view source) : t_(source) {}

  std::expected<Module, SyntaxError> run() {
    Module module;
    while (!at(K::EndOfFile)) statement(module.body);
    if (auto error = t_.error()) return std::unexpected(std::move(*error));
    return module;
  }

 private:
  // ----- tokens -----

  const Tok& cur() const { return t_.cur(); }
  bool at(K k) const { return t_.cur().kind == k; }
  bool at_kw(Kw k) const { return t_.cur().kw == k; }
  void advance() { t_.advance(); }
  bool accept(K k) {
    if (!at(k)) return false;
    advance();
    return true;
  }
  bool accept_kw(Kw k) {
    if (!at_kw(k)) return false;
    advance();
    return true;
  }
  uint32_t prev_end() const { return t_.prev_end(); }

  void fail_here(std::string_view message) { t_.fail(message, cur().start, cur().end); }
  void fail_at(std::string_view message, uint32_t start, uint32_t end) {
    t_.fail(message, start, end);
  }
  void expect(K k, std::string_view message = "invalid syntax") {
    if (!accept(k)) fail_here(message);
  }
  void expect_kw(Kw k, std::string_view message = "invalid syntax") {
    if (!accept_kw(k)) fail_here(message);
  }
  void expect_identifier() {
    if (at(K::Name) && is_identifier(cur())) {
      advance();
    } else {
      fail_here("invalid syntax");
    }
  }
  bool at_comprehension_for() {
    return at_kw(Kw::For) || (at_kw(Kw::Async) && t_.peek(1).kw == Kw::For);
  }
  bool at_line_end() const { return at(K::Newline) || at(K::Semi) || at(K::EndOfFile); }

  Expr other(uint32_t start) const { return Expr{0, start, prev_end()}; }
  // An expression node whose deepest child is `child_depth` deep.
  Expr node(uint32_t start, uint32_t child_depth, uint8_t flags = 0) {
    const uint32_t depth = child_depth + 1;
    // The module, the statement and every enclosing compound statement.
    if (depth + 2 + static_cast<uint32_t>(blocks_) > kMaxTreeDepth) {
      fail_here("maximum recursion depth exceeded during ast construction");
    }
    return Expr{flags, start, prev_end(), depth};
  }

  // A lower bound of the depth CPython's parser stack reaches at this
  // point. It gives up beyond kMaxStack levels, and so do we: this also
  // bounds our own recursion, each level of which counts at least one.
  class StackCost {
   public:
    StackCost(Parser& p, int levels) : p_(p) { add(levels); }
    ~StackCost() { p_.stack_ -= added_; }
    void add(int levels) {
      added_ += levels;
      p_.stack_ += levels;
      if (p_.stack_ > kMaxStack) p_.fail_here("too complex to parse");
    }

   private:
    Parser& p_;
    int added_ = 0;
  };

  // ----- statements -----

  void statement(StatementBody& out) {
    const Tok t = cur();
    if (t.kind == K::Name) {
      switch (t.kw) {
        case Kw::Def:
          function_def(out);
          return;
        case Kw::Class:
          class_def(out);
          return;
        case Kw::If:
          if_stmt(out);
          return;
        case Kw::While:
          while_stmt(out);
          return;
        case Kw::For:
          for_stmt(out);
          return;
        case Kw::Try:
          try_stmt(out);
          return;
        case Kw::With:
          with_stmt(out);
          return;
        case Kw::Async:
          async_stmt(out);
          return;
        case Kw::Match:
          if (match_stmt(out)) return;
          break;
        default:
          break;
      }
    } else if (t.kind == K::At) {
      decorated(out);
      return;
    } else if (t.kind == K::Indent) {
      fail_here("unexpected indent");
      return;
    }
    simple_stmts(out);
  }

  void simple_stmts(StatementBody& out) {
    for (;;) {
      simple_stmt(out);
      if (!accept(K::Semi)) break;
      if (at(K::Newline) || at(K::EndOfFile)) break;
    }
    if (!accept(K::Newline) && !at(K::EndOfFile)) fail_here("invalid syntax");
  }

  // The body after a compound statement's colon.
  void block(StatementBody& out) {
    if (!at(K::Newline)) {
      ++blocks_;
      simple_stmts(out);
      --blocks_;
      return;
    }
    advance();
    if (!at(K::Indent)) {
      fail_here("expected an indented block");
      return;
    }
    advance();
    if (++blocks_ > kMaxBlocks) fail_here("too many levels of indentation");
    while (!at(K::Dedent) && !at(K::EndOfFile)) statement(out);
    --blocks_;
    accept(K::Dedent);
  }

  void colon_block(StatementBody& out) {
    expect(K::Colon, "expected ':'");
    block(out);
  }

  void simple_stmt(StatementBody& out) {
    const Tok t = cur();
    if (t.kind == K::Name) {
      switch (t.kw) {
        case Kw::Pass:
        case Kw::Break:
        case Kw::Continue:
          advance();
          return;
        case Kw::Return:
          advance();
          if (starts_star_expression(cur())) star_expressions();
          return;
        case Kw::Import:
          import_name(out);
          return;
        case Kw::From:
          import_from(out);
          return;
        case Kw::Raise:
          advance();
          if (starts_expression(cur())) {
            expression();
            if (accept_kw(Kw::From)) expression();
          }
          return;
        case Kw::Global:
        case Kw::Nonlocal:
          advance();
          do {
            expect_identifier();
          } while (accept(K::Comma));
          return;
        case Kw::Del:
          del_stmt();
          return;
        case Kw::Assert:
          advance();
          expression();
          if (accept(K::Comma)) expression();
          return;
        case Kw::Type:
          if (t_.peek(1).kind == K::Name && is_identifier(t_.peek(1))) {
            type_alias();
            return;
          }
          break;
        default:
          break;
      }
    }
    expression_stmt();
  }

  void expression_stmt() {
    Expr first = at_kw(Kw::Yield) ? yield_expr() : star_expressions();
    if ((first.flags & kName) && starts_expression(cur())) {
      // The commonest Python 2 leftovers get CPython's hint.
      const std::string_view name = t_.source().substr(first.start, first.end - first.start);
      if (name == "print" || name == "exec") {
        fail_at(name == "print" ? "Missing parentheses in call to 'print'. Did you mean print(...)?"
                                : "Missing parentheses in call to 'exec'. Did you mean exec(...)?",
                first.start, first.end);
        return;
      }
    }
    if (at(K::Equal)) {
      Expr target = first;
      while (at(K::Equal)) {
        check_target(target);
        advance();
        target = at_kw(Kw::Yield) ? yield_expr() : star_expressions();
      }
    } else if (is_augassign(cur().kind)) {
      if (!(first.flags & kSingle)) {
        fail_at("illegal expression for augmented assignment", first.start, first.end);
      }
      advance();
      if (at_kw(Kw::Yield)) {
        yield_expr();
      } else {
        star_expressions();
      }
    } else if (at(K::Colon)) {
      if ((first.flags & (kSingle | kParenthesisedBase)) != kSingle) {
        fail_at("illegal target for annotation", first.start, first.end);
      }
      advance();
      expression();
      if (accept(K::Equal)) {
        if (at_kw(Kw::Yield)) {
          yield_expr();
        } else {
          star_expressions();
        }
      }
    }
  }

  void check_target(const Expr& e) {
    if (e.flags & kTarget) return;
    if (e.flags & kYield) {
      fail_at("assignment to yield expression not possible", e.start, e.end);
    } else {
      fail_at("cannot assign to expression", e.start, e.end);
    }
  }

  void del_stmt() {
    advance();
    const Expr e = star_expressions();
    if (!(e.flags & kDel)) fail_at("cannot delete expression", e.start, e.end);
    if (!at_line_end()) fail_here("invalid syntax");
  }

  void type_alias() {
    advance();  // type
    advance();  // the name
    if (at(K::LSquare)) type_params();
    expect(K::Equal);
    expression();
  }

  // import a.b as c, d
  void import_name(StatementBody& out) {
    advance();
    Statement s;
    s.kind = Statement::Kind::Import;
    do {
      ImportAlias alias;
      alias.offset = cur().start;
      dotted_name(alias.name);
      if (accept_kw(Kw::As)) expect_identifier();
      s.aliases.push_back(std::move(alias));
    } while (accept(K::Comma));
    if (!t_.failed()) out.push_back(std::move(s));
  }

  void dotted_name(std::string& name) {
    for (;;) {
      if (!at(K::Name) || !is_identifier(cur())) {
        fail_here("invalid syntax");
        return;
      }
      append_identifier(name, t_.text(cur()));
      advance();
      if (!accept(K::Dot)) return;
      name.push_back('.');
    }
  }

  // from ..a.b import (c as d, e)
  void import_from(StatementBody& out) {
    advance();
    Statement s;
    s.kind = Statement::Kind::ImportFrom;
    for (;;) {
      if (accept(K::Dot)) {
        s.level += 1;
      } else if (accept(K::Ellipsis)) {
        s.level += 3;
      } else {
        break;
      }
    }
    if (!at_kw(Kw::Import) || s.level == 0) {
      std::string module;
      dotted_name(module);
      s.module = std::move(module);
    }
    expect_kw(Kw::Import);
    if (at(K::Star)) {
      s.aliases.push_back(ImportAlias{"*", cur().start});
      advance();
    } else {
      const bool parenthesised = accept(K::LParen);
      for (;;) {
        ImportAlias alias;
        alias.offset = cur().start;
        if (at(K::Name) && is_identifier(cur())) {
          append_identifier(alias.name, t_.text(cur()));
          advance();
        } else {
          fail_here("invalid syntax");
        }
        if (accept_kw(Kw::As)) expect_identifier();
        s.aliases.push_back(std::move(alias));
        if (!accept(K::Comma)) break;
        if (parenthesised && at(K::RParen)) break;
      }
      if (parenthesised) expect(K::RParen);
    }
    if (!t_.failed()) out.push_back(std::move(s));
  }

  void decorated(StatementBody& out) {
    while (accept(K::At)) {
      named_expression();
      expect(K::Newline);
    }
    if (at_kw(Kw::Def)) {
      function_def(out);
    } else if (at_kw(Kw::Class)) {
      class_def(out);
    } else if (at_kw(Kw::Async) && t_.peek(1).kw == Kw::Def) {
      advance();
      function_def(out);
    } else {
      fail_here("invalid syntax");
    }
  }

  void async_stmt(StatementBody& out) {
    advance();
    if (at_kw(Kw::Def)) {
      function_def(out);
    } else if (at_kw(Kw::For)) {
      for_stmt(out);
    } else if (at_kw(Kw::With)) {
      with_stmt(out);
    } else {
      fail_here("invalid syntax");
    }
  }

  void function_def(StatementBody& out) {
    advance();  // def
    expect_identifier();
    if (at(K::LSquare)) type_params();
    expect(K::LParen, "expected '('");
    parameters(true, K::RParen);
    expect(K::RParen);
    if (accept(K::RArrow)) expression();
    Compound c(Statement::Kind::FunctionDef);
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
    c.finish(out);
  }

  void class_def(StatementBody& out) {
    advance();  // class
    expect_identifier();
    if (at(K::LSquare)) type_params();
    if (at(K::LParen)) call_arguments(false);
    Compound c(Statement::Kind::ClassDef);
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
    c.finish(out);
  }

  void if_stmt(StatementBody& out) {
    Compound c(Statement::Kind::If);
    // CPython nests each elif in the one before.
    StackCost cost(*this, 0);
    do {
      advance();  // if, elif
      cost.add(1);
      named_expression();
      StatementBody body;
      colon_block(body);
      c.add(std::move(body));
    } while (at_kw(Kw::Elif));
    else_block(c);
    c.finish(out);
  }

  void else_block(Compound& c) {
    if (!accept_kw(Kw::Else)) return;
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
  }

  void while_stmt(StatementBody& out) {
    Compound c(Statement::Kind::While);
    advance();
    named_expression();
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
    else_block(c);
    c.finish(out);
  }

  void for_stmt(StatementBody& out) {
    Compound c(Statement::Kind::For);
    advance();
    target_list();
    expect_kw(Kw::In);
    star_expressions();
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
    else_block(c);
    c.finish(out);
  }

  void try_stmt(StatementBody& out) {
    Compound c(Statement::Kind::Try);
    advance();
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
    int handlers = 0;
    bool star_handlers = false;
    while (at_kw(Kw::Except)) {
      const Tok except = cur();
      advance();
      const bool star = accept(K::Star);
      if (handlers > 0 && star != star_handlers) {
        fail_at("cannot have both 'except' and 'except*' on the same 'try'", except.start,
                except.end);
      }
      star_handlers = star;
      if (at(K::Colon)) {
        if (star) fail_here("expected one or more exception types");
      } else {
        expression();
        if (accept(K::Comma)) {
          // Several types without parentheses, allowed without `as`.
          expression();
          while (accept(K::Comma) && !at(K::Colon)) expression();
          if (at_kw(Kw::As)) fail_here("multiple exception types must be parenthesized");
        } else if (accept_kw(Kw::As)) {
          expect_identifier();
        }
      }
      StatementBody handler;
      colon_block(handler);
      c.add(std::move(handler));
      ++handlers;
    }
    if (handlers > 0) else_block(c);
    if (accept_kw(Kw::Finally)) {
      StatementBody final_body;
      colon_block(final_body);
      c.add(std::move(final_body));
    } else if (handlers == 0) {
      fail_here("expected 'except' or 'finally' block");
    }
    c.finish(out);
  }

  void with_stmt(StatementBody& out) {
    advance();
    bool done = false;
    if (at(K::LParen)) {
      // `with (a as b, c):` or an expression starting with a parenthesis.
      const TokenBuffer::Mark mark = t_.mark();
      parenthesised_with_items();
      if (!t_.failed() && at(K::Colon)) {
        t_.commit();
        done = true;
      } else {
        t_.rewind(mark);
      }
    }
    if (!done) {
      do {
        with_item();
      } while (accept(K::Comma));
    }
    Compound c(Statement::Kind::With);
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
    c.finish(out);
  }

  void parenthesised_with_items() {
    advance();
    if (at(K::RParen)) fail_here("invalid syntax");
    do {
      if (at(K::RParen)) break;
      with_item();
    } while (accept(K::Comma));
    expect(K::RParen);
  }

  void with_item() {
    expression();
    if (!accept_kw(Kw::As)) return;
    const Expr target = target_element();
    check_target(target);
    if (!at(K::Comma) && !at(K::RParen) && !at(K::Colon)) fail_here("invalid syntax");
  }

  // ----- match -----

  // A statement starting with `match` is a match statement only when
  // `match subject:` and a line end follow; otherwise it is read again as
  // an ordinary statement.
  bool match_stmt(StatementBody& out) {
    if (!starts_star_expression(t_.peek(1))) return false;
    const TokenBuffer::Mark mark = t_.mark();
    advance();
    const Expr subject = star_named_expression();
    if (at(K::Comma)) {
      while (accept(K::Comma) && starts_star_expression(cur())) star_named_expression();
    } else if (subject.flags & kStarred) {
      fail_here("invalid syntax");
    }
    if (t_.failed() || !at(K::Colon) || t_.peek(1).kind != K::Newline) {
      t_.rewind(mark);
      return false;
    }
    t_.commit();
    advance();
    advance();
    if (!accept(K::Indent)) {
      fail_here("expected an indented block");
      return true;
    }
    Compound c(Statement::Kind::Match);
    do {
      if (!at_kw(Kw::Case)) {
        fail_here("invalid syntax");
        break;
      }
      case_block(c);
    } while (!at(K::Dedent) && !at(K::EndOfFile));
    expect(K::Dedent);
    c.finish(out);
    return true;
  }

  void case_block(Compound& c) {
    advance();  // case
    if (maybe_star_pattern() && !at(K::Comma)) fail_here("invalid syntax");
    while (accept(K::Comma) && starts_pattern(cur())) maybe_star_pattern();
    if (accept_kw(Kw::If)) named_expression();
    StatementBody body;
    colon_block(body);
    c.add(std::move(body));
  }

  // A pattern, or `*name`; returns whether it was the latter.
  bool maybe_star_pattern() {
    if (accept(K::Star)) {
      expect_identifier();
      return true;
    }
    pattern();
    return false;
  }

  void pattern() {
    closed_pattern();
    while (accept(K::VBar)) closed_pattern();
    if (accept_kw(Kw::As)) capture_target();
  }

  void capture_target() {
    if (at_kw(Kw::Underscore)) {
      fail_here("cannot use '_' as a target");
    } else {
      expect_identifier();
    }
  }

  void closed_pattern() {
    const Tok t = cur();
    switch (t.kind) {
      case K::Number:
      case K::Minus:
        number_pattern();
        return;
      case K::String:
      case K::FStringStart:
      case K::TStringStart:
        strings();
        return;
      case K::Name:
        // The wildcard `_` begins no value or class pattern (`_.x`, `_()`).
        if (t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False || t.kw == Kw::Underscore) {
          advance();
          return;
        }
        if (is_identifier(t)) {
          advance();
          while (accept(K::Dot)) expect_identifier();
          if (at(K::LParen)) class_pattern_arguments();
          return;
        }
        break;
      case K::LParen: {
        advance();
        if (accept(K::RParen)) return;
        const bool star = maybe_star_pattern();
        if (at(K::RParen)) {
          if (star) fail_here("invalid syntax");
          advance();
          return;
        }
        while (accept(K::Comma) && !at(K::RParen)) maybe_star_pattern();
        expect(K::RParen);
        return;
      }
      case K::LSquare: {
        advance();
        while (!at(K::RSquare)) {
          maybe_star_pattern();
          if (!accept(K::Comma)) break;
        }
        expect(K::RSquare);
        return;
      }
      case K::LBrace:
        mapping_pattern();
        return;
      default:
        break;
    }
    fail_here("invalid syntax");
  }

  static bool is_imaginary(std::string_view number) {
    return !number.empty() && (number.back() == 'j' || number.back() == 'J');
  }

  // -1, 2, 1+2j, -1.5-3j
  void number_pattern() {
    accept(K::Minus);
    if (!at(K::Number)) {
      fail_here("invalid syntax");
      return;
    }
    const Tok real = cur();
    advance();
    if (!at(K::Plus) && !at(K::Minus)) return;
    if (is_imaginary(t_.text(real))) {
      fail_at("real number required in complex literal", real.start, real.end);
    }
    advance();
    if (!at(K::Number)) {
      fail_here("invalid syntax");
    } else if (!is_imaginary(t_.text(cur()))) {
      fail_here("imaginary number required in complex literal");
    } else {
      advance();
    }
  }

  void class_pattern_arguments() {
    advance();
    bool keywords = false, positional = false;
    while (!at(K::RParen)) {
      // Right after positional patterns `_` is one more of them, the
      // wildcard, even before '=': CPython rejects `C(a, _=1)`.
      if (at(K::Name) && is_identifier(cur()) && t_.peek(1).kind == K::Equal &&
          !(positional && !keywords && at_kw(Kw::Underscore))) {
        advance();
        advance();
        pattern();
        keywords = true;
      } else {
        if (keywords) fail_here("positional patterns follow keyword patterns");
        pattern();
        positional = true;
      }
      if (!accept(K::Comma)) break;
    }
    expect(K::RParen);
  }

  void mapping_pattern() {
    advance();
    while (!at(K::RBrace)) {
      if (accept(K::DoubleStar)) {
        capture_target();
        accept(K::Comma);
        break;
      }
      const Tok t = cur();
      if (t.kind == K::Number || t.kind == K::Minus) {
        number_pattern();
      } else if (t.kind == K::String || t.kind == K::FStringStart || t.kind == K::TStringStart) {
        strings();
      } else if (t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False) {
        advance();
      } else if (t.kind == K::Name && is_identifier(t)) {
        // Only a dotted name is a value; a bare name would capture.
        advance();
        if (!at(K::Dot)) fail_here("invalid syntax");
        while (accept(K::Dot)) expect_identifier();
      } else {
        fail_here("invalid syntax");
      }
      expect(K::Colon);
      pattern();
      if (!accept(K::Comma)) break;
    }
    expect(K::RBrace);
  }

  // ----- parameters -----

  // Parameters of a def (annotated) or a lambda, up to `close`, which is
  // left for the caller.
  void parameters(bool annotated, K close) {
    bool slash = false, star = false, bare_star = false, default_seen = false;
    int positional = 0, keyword_only = 0;
    Tok bare{};
    while (!at(close)) {
      if (at(K::Slash)) {
        if (slash || star || positional == 0) fail_here("invalid syntax");
        advance();
        slash = true;
      } else if (at(K::Star)) {
        if (star) fail_here("* argument may appear only once");
        bare = cur();
        advance();
        star = true;
        if (at(K::Name) && is_identifier(cur())) {
          advance();
          if (annotated && accept(K::Colon)) star_expression();
          if (at(K::Equal)) fail_here("var-positional argument cannot have default value");
        } else {
          bare_star = true;
        }
      } else if (at(K::DoubleStar)) {
        advance();
        expect_identifier();
        if (annotated && accept(K::Colon)) expression();
        if (at(K::Equal)) fail_here("var-keyword argument cannot have default value");
        accept(K::Comma);
        if (!at(close)) fail_here("arguments cannot follow var-keyword argument");
        break;
      } else {
        const Tok name = cur();
        expect_identifier();
        if (annotated && accept(K::Colon)) expression();
        const bool has_default = accept(K::Equal);
        if (has_default) {
          // A lambda's default sits five rules deeper than the lambda in
          // CPython's parser.
          StackCost cost(*this, annotated ? 0 : 5);
          expression();
        }
        if (star) {
          ++keyword_only;
        } else {
          ++positional;
          if (has_default) {
            default_seen = true;
          } else if (default_seen) {
            fail_at("parameter without a default follows parameter with a default", name.start,
                    name.end);
          }
        }
      }
      if (!accept(K::Comma)) break;
    }
    if (bare_star && keyword_only == 0) {
      fail_at("named arguments must follow bare *", bare.start, bare.end);
    }
  }

  // def f[T: int, *Ts, **P = ...]
  void type_params() {
    advance();
    if (at(K::RSquare)) fail_here("Type parameter list cannot be empty");
    while (!at(K::RSquare)) {
      if (accept(K::Star)) {
        expect_identifier();
        if (at(K::Colon)) fail_here("cannot use bound with TypeVarTuple");
        if (accept(K::Equal)) star_expression();
      } else if (accept(K::DoubleStar)) {
        expect_identifier();
        if (at(K::Colon)) fail_here("cannot use bound with ParamSpec");
        if (accept(K::Equal)) expression();
      } else {
        expect_identifier();
        if (accept(K::Colon)) expression();
        if (accept(K::Equal)) expression();
      }
      if (!accept(K::Comma)) break;
    }
    expect(K::RSquare);
  }

  // ----- expressions -----

  Expr star_expressions() {
    const Expr first = star_expression();
    if (!at(K::Comma)) return first;
    uint8_t flags = first.flags;
    uint32_t depth = first.depth;
    while (accept(K::Comma) && starts_star_expression(cur())) {
      const Expr e = star_expression();
      flags &= e.flags;
      depth = std::max(depth, e.depth);
    }
    return node(first.start, depth, flags & (kTarget | kDel));
  }

  Expr star_expression() {
    if (!at(K::Star)) return expression();
    const uint32_t start = cur().start;
    advance();
    const Expr e = bitwise_or();
    return node(start, e.depth, kStarred | (e.flags & kTarget));
  }

  Expr star_named_expression() {
    if (!at(K::Star)) return named_expression();
    const uint32_t start = cur().start;
    advance();
    const Expr e = bitwise_or();
    return node(start, e.depth, kStarred | (e.flags & kTarget));
  }

  Expr named_expression() {
    const Expr e = expression();
    if (!at(K::ColonEqual)) return e;
    if (!(e.flags & kName)) fail_at("cannot use assignment expressions here", e.start, e.end);
    advance();
    const Expr value = expression();
    return node(e.start, value.depth, kWalrus);
  }

  // Lambdas and conditional expressions, the tail of each being another
  // expression, are read by a loop rather than by recursion.
  Expr expression() {
    StackCost cost(*this, 1);
    const uint32_t start = cur().start;
    // Each lambda and conditional is a node above the rest of the loop.
    uint32_t nodes = 0;
    for (;;) {
      while (at_kw(Kw::Lambda)) {
        // In a replacement field outside brackets the lambda's colon would
        // start the format spec.
        if (brackets_ == field_brackets_) {
          fail_here("f-string: lambda expressions are not allowed without parentheses");
        }
        advance();
        cost.add(2);
        parameters(false, K::Colon);
        expect(K::Colon);
        ++nodes;
      }
      const Expr e = disjunction();
      if (!at_kw(Kw::If)) return nodes == 0 ? e : node(start, e.depth + nodes - 1);
      advance();
      disjunction();
      expect_kw(Kw::Else, "expected 'else' after 'if' expression");
      cost.add(1);
      ++nodes;
    }
  }

  Expr disjunction() {
    const Expr e = conjunction();
    if (!at_kw(Kw::Or)) return e;
    uint32_t depth = e.depth;
    while (accept_kw(Kw::Or)) depth = std::max(depth, conjunction().depth);
    return node(e.start, depth);
  }

  Expr conjunction() {
    const Expr e = inversion();
    if (!at_kw(Kw::And)) return e;
    uint32_t depth = e.depth;
    while (accept_kw(Kw::And)) depth = std::max(depth, inversion().depth);
    return node(e.start, depth);
  }

  Expr inversion() {
    if (!at_kw(Kw::Not)) return comparison();
    const uint32_t start = cur().start;
    StackCost cost(*this, 0);
    uint32_t nots = 0;
    while (accept_kw(Kw::Not)) {
      cost.add(1);
      ++nots;
    }
    return node(start, comparison().depth + nots - 1);
  }

  Expr comparison() {
    const Expr e = bitwise_or();
    bool compared = false;
    uint32_t depth = e.depth;
    for (;;) {
      const Tok t = cur();
      if (is_compare_op(t.kind)) {
        if (t.kind == K::NotEqual && t_.text(t) == "<>") fail_here("invalid syntax");
        advance();
      } else if (t.kw == Kw::In) {
        advance();
      } else if (t.kw == Kw::Not && t_.peek(1).kw == Kw::In) {
        advance();
        advance();
      } else if (t.kw == Kw::Is) {
        advance();
        accept_kw(Kw::Not);
      } else {
        break;
      }
      depth = std::max(depth, bitwise_or().depth);
      compared = true;
    }
    return compared ? node(e.start, depth) : e;
  }

  Expr bitwise_or() { return binary(1); }

  Expr binary(int min_precedence) {
    Expr left = factor();
    for (;;) {
      const int precedence = binary_precedence(cur().kind);
      if (precedence < min_precedence || precedence == 0) return left;
      advance();
      const Expr right = binary(precedence + 1);
      left = node(left.start, std::max(left.depth, right.depth));
    }
  }

  // Prefix + - ~ and right-associative ** chains, as one loop.
  Expr factor() {
    const uint32_t start = cur().start;
    StackCost cost(*this, 0);
    // Every operator of the chain is above its last operand.
    uint32_t operators = 0;
    if (!at(K::Plus) && !at(K::Minus) && !at(K::Tilde)) {
      const Expr e = await_primary();
      if (!accept(K::DoubleStar)) return e;
      cost.add(2);
      ++operators;
    }
    for (;;) {
      while (at(K::Plus) || at(K::Minus) || at(K::Tilde)) {
        advance();
        cost.add(1);
        ++operators;
      }
      const Expr e = await_primary();
      if (!accept(K::DoubleStar)) return node(start, e.depth + operators - 1);
      cost.add(2);
      ++operators;
    }
  }

  Expr await_primary() {
    if (!at_kw(Kw::Await)) return primary();
    const uint32_t start = cur().start;
    advance();
    return node(start, primary().depth);
  }

  Expr primary() {
    const bool parenthesised_atom = at(K::LParen);
    Expr e = atom();
    const uint8_t base = parenthesised_atom && (e.flags & kSingle) ? kParenthesisedBase : 0;
    for (;;) {
      switch (cur().kind) {
        case K::Dot:
          advance();
          expect_identifier();
          e = node(e.start, e.depth, kTarget | kDel | kSingle | base);
          break;
        case K::LParen: {
          const uint32_t arguments = call_arguments(true);
          e = node(e.start, std::max(e.depth, arguments), base);
          break;
        }
        case K::LSquare: {
          const uint32_t index = subscript();
          e = node(e.start, std::max(e.depth, index), kTarget | kDel | kSingle | base);
          break;
        }
        default:
          return e;
      }
    }
  }

  Expr atom() {
    const Tok t = cur();
    switch (t.kind) {
      case K::Name:
        if (is_identifier(t)) {
          advance();
          return Expr{kTarget | kDel | kSingle | kName, t.start, t.end};
        }
        if (t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False) {
          advance();
          return other(t.start);
        }
        break;
      case K::Number:
      case K::Ellipsis:
        advance();
        return other(t.start);
      case K::String:
      case K::FStringStart:
      case K::TStringStart:
        strings();
        return other(t.start);
      case K::LParen:
        return parenthesised();
      case K::LSquare:
        return list_display();
      case K::LBrace:
        brace_display();
        return other(t.start);
      default:
        break;
    }
    fail_here("invalid syntax");
    return other(t.start);
  }

  // (), (x), (yield), (x for ...), (a, *b)
  Expr parenthesised() {
    const Bracket bracket(*this);
    const uint32_t start = cur().start;
    advance();
    if (accept(K::RParen)) return Expr{kTarget | kDel, start, prev_end()};
    if (at_kw(Kw::Yield)) {
      yield_expr();
      expect(K::RParen);
      return other(start);
    }
    const Expr first = star_named_expression();
    if (at_comprehension_for()) {
      no_starred_element(first);
      comprehension_clauses();
      expect(K::RParen);
      return other(start);
    }
    if (accept(K::RParen)) {
      if (first.flags & kStarred) {
        fail_at("cannot use starred expression here", first.start, first.end);
      }
      // Parentheses alone make no node.
      return Expr{static_cast<uint8_t>(first.flags & (kTarget | kDel | kSingle)), start, prev_end(),
                  first.depth};
    }
    uint8_t flags = first.flags;
    uint32_t depth = first.depth;
    while (accept(K::Comma) && !at(K::RParen)) {
      const Expr e = star_named_expression();
      flags &= e.flags;
      depth = std::max(depth, e.depth);
    }
    expect(K::RParen);
    return node(start, depth, flags & (kTarget | kDel));
  }

  Expr list_display() {
    const Bracket bracket(*this);
    const uint32_t start = cur().start;
    advance();
    if (accept(K::RSquare)) return Expr{kTarget | kDel, start, prev_end()};
    const Expr first = star_named_expression();
    if (at_comprehension_for()) {
      no_starred_element(first);
      comprehension_clauses();
      expect(K::RSquare);
      return other(start);
    }
    uint8_t flags = first.flags;
    uint32_t depth = first.depth;
    while (accept(K::Comma) && !at(K::RSquare)) {
      const Expr e = star_named_expression();
      flags &= e.flags;
      depth = std::max(depth, e.depth);
    }
    expect(K::RSquare);
    return node(start, depth, flags & (kTarget | kDel));
  }

  void no_starred_element(const Expr& e) {
    if (e.flags & kStarred) {
      fail_at("iterable unpacking cannot be used in comprehension", e.start, e.end);
    }
  }

  // Dicts, sets and their comprehensions.
  void brace_display() {
    const Bracket bracket(*this);
    advance();
    if (accept(K::RBrace)) return;
    if (accept(K::DoubleStar)) {
      bitwise_or();
      dict_rest();
      return;
    }
    const Expr first = star_named_expression();
    if (at(K::Colon)) {
      if (first.flags & (kStarred | kWalrus)) fail_here("invalid syntax");
      advance();
      expression();
      if (at_comprehension_for()) {
        comprehension_clauses();
        expect(K::RBrace);
      } else {
        dict_rest();
      }
      return;
    }
    if (at_comprehension_for()) {
      no_starred_element(first);
      comprehension_clauses();
      expect(K::RBrace);
      return;
    }
    while (accept(K::Comma) && !at(K::RBrace)) star_named_expression();
    expect(K::RBrace);
  }

  void dict_rest() {
    while (accept(K::Comma) && !at(K::RBrace)) {
      if (accept(K::DoubleStar)) {
        bitwise_or();
      } else {
        expression();
        expect(K::Colon);
        expression();
      }
    }
    expect(K::RBrace);
  }

  void comprehension_clauses() {
    do {
      accept_kw(Kw::Async);
      advance();  // for
      check_target(target_list());
      expect_kw(Kw::In);
      disjunction();
      while (accept_kw(Kw::If)) disjunction();
    } while (at_comprehension_for());
  }

  // The targets of `for` and of comprehensions, read as primaries so that
  // the `in` after them is not taken for a comparison.
  Expr target_list() {
    const Expr first = target_element();
    if (!at(K::Comma)) {
      check_target(first);
      return first;
    }
    uint8_t flags = first.flags;
    while (accept(K::Comma) && starts_star_expression(cur())) flags &= target_element().flags;
    const Expr e{static_cast<uint8_t>(flags & kTarget), first.start, prev_end()};
    check_target(e);
    return e;
  }

  Expr target_element() {
    if (!at(K::Star)) return primary();
    const uint32_t start = cur().start;
    advance();
    const Expr e = primary();
    return Expr{static_cast<uint8_t>(kStarred | (e.flags & kTarget)), start, prev_end()};
  }

  Expr yield_expr() {
    const uint32_t start = cur().start;
    advance();
    if (accept_kw(Kw::From)) {
      expression();
    } else if (starts_star_expression(cur())) {
      star_expressions();
    }
    return Expr{kYield, start, prev_end()};
  }

  // The arguments of a call, or of a class's bases when `generator` is
  // false (a bare generator argument is only for calls).
  // Returns a lower bound of the arguments' depth.
  uint32_t call_arguments(bool generator) {
    const Bracket bracket(*this);
    advance();
    bool keywords = false, double_star = false;
    int count = 0;
    uint32_t depth = 0;
    while (!at(K::RParen)) {
      if (at(K::Star)) {
        if (double_star) {
          fail_here("iterable argument unpacking follows keyword argument unpacking");
        }
        advance();
        expression();
      } else if (accept(K::DoubleStar)) {
        expression();
        double_star = true;
      } else {
        const Expr e = named_expression();
        depth = std::max(depth, e.depth);
        if (at(K::Equal)) {
          if (!(e.flags & kName)) {
            fail_at("expression cannot contain assignment", e.start, e.end);
          }
          advance();
          expression();
          keywords = true;
        } else if (at_comprehension_for()) {
          if (!generator) fail_here("invalid syntax");
          comprehension_clauses();
          if (count > 0 || !at(K::RParen)) {
            fail_at("Generator expression must be parenthesized", e.start, prev_end());
          }
        } else if (double_star) {
          fail_at("positional argument follows keyword argument unpacking", e.start, e.end);
        } else if (keywords) {
          fail_at("positional argument follows keyword argument", e.start, e.end);
        }
      }
      ++count;
      if (!accept(K::Comma)) break;
    }
    expect(K::RParen);
    return depth;
  }

  // Returns a lower bound of the index's depth.
  uint32_t subscript() {
    const Bracket bracket(*this);
    advance();
    if (at(K::RSquare)) fail_here("invalid syntax");
    uint32_t depth = 0;
    do {
      if (at(K::RSquare)) break;
      if (accept(K::Star)) {
        depth = std::max(depth, expression().depth);
      } else {
        depth = std::max(depth, slice());
      }
    } while (accept(K::Comma));
    expect(K::RSquare);
    return depth;
  }

  uint32_t slice() {
    uint32_t depth = 0;
    if (!at(K::Colon)) {
      const Expr e = named_expression();
      if (!at(K::Colon)) return e.depth;
      if (e.flags & kWalrus) fail_here("invalid syntax");
      depth = e.depth;
    }
    advance();
    if (starts_expression(cur())) depth = std::max(depth, expression().depth);
    if (accept(K::Colon) && starts_expression(cur())) depth = std::max(depth, expression().depth);
    return depth;
  }

  // ----- strings -----

  // Adjacent literals; bytes mix with nothing else, t-strings only with
  // t-strings.
  void strings() {
    bool bytes = false, text = false, template_string = false;
    for (;;) {
      const Tok t = cur();
      if (t.kind == K::String) {
        (prefix_has(t_.text(t), 'b') ? bytes : text) = true;
        advance();
      } else if (t.kind == K::FStringStart) {
        formatted_string(K::FStringMiddle, K::FStringEnd);
        text = true;
      } else if (t.kind == K::TStringStart) {
        formatted_string(K::TStringMiddle, K::TStringEnd);
        template_string = true;
      } else {
        return;
      }
      if (bytes && text) fail_at("cannot mix bytes and nonbytes literals", t.start, t.end);
      if (template_string && (bytes || text)) {
        fail_at("cannot mix t-string literals with string or bytes literals", t.start, t.end);
      }
    }
  }

  void formatted_string(K middle, K end) {
    const bool raw = prefix_has(t_.text(cur()), 'r');
    advance();
    for (;;) {
      if (at(middle)) {
        advance();
      } else if (at(K::LBrace)) {
        replacement_field(middle, !raw);
      } else {
        break;
      }
    }
    expect(end);
  }

  // {expression=!r:spec}. With `decode_debug`, the text of a `=` field is
  // checked as a literal part of the string.
  void replacement_field(K middle, bool decode_debug) {
    const uint32_t text_start = cur().end;
    advance();
    if (at(K::RBrace) || at(K::Exclamation) || at(K::Colon) || at(K::Equal)) {
      fail_here("f-string: valid expression required before '}'");
    }
    const int outer_field = field_brackets_;
    field_brackets_ = brackets_;
    if (at_kw(Kw::Yield)) {
      yield_expr();
    } else {
      star_expressions();
    }
    field_brackets_ = outer_field;
    if (accept(K::Equal) && decode_debug) check_debug_text(text_start, cur().start);
    if (at(K::Exclamation)) {
      const Tok bang = cur();
      advance();
      if (!at(K::Name) || cur().start != bang.end) {
        fail_here("f-string: conversion type must come right after the exclamanation mark");
      } else {
        const std::string_view conversion = t_.text(cur());
        if (conversion != "s" && conversion != "r" && conversion != "a") {
          fail_here("f-string: invalid conversion character: expected 's', 'r', or 'a'");
        }
        advance();
      }
    }
    if (accept(K::Colon)) {
      for (;;) {
        if (at(middle)) {
          advance();
        } else if (at(K::LBrace)) {
          // CPython decodes no debug text in a format spec.
          replacement_field(middle, false);
        } else {
          break;
        }
      }
    }
    expect(K::RBrace, "f-string: expecting '}'");
  }

  // CPython keeps the text of a `{x=}` field as a literal of the enclosing
  // string and decodes its escapes, comments cut out, even where the text
  // is a raw or bytes literal: `f'{r"\x"=}'` is an error.
  void check_debug_text(uint32_t start, uint32_t end) {
    const std::string_view text = t_.source().substr(start, end - start);
    if (text.find('\\') == std::string_view::npos) return;
    std::string kept;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '#') {
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        if (i == text.size()) break;
      }
      kept.push_back(text[i]);
    }
    if (auto checked = check_escapes(kept); !checked) fail_at(checked.error().message, start, end);
  }

  // Counts the brackets open while one is being read.
  class Bracket {
   public:
    explicit Bracket(Parser& p) : p_(p) { ++p_.brackets_; }
    ~Bracket() { --p_.brackets_; }

   private:
    Parser& p_;
  };

  TokenBuffer t_;
  int stack_ = 0;
  int blocks_ = 0;
  int brackets_ = 0;
  // The brackets open where the innermost replacement field's expression
  // starts, or -1 outside of one.
  int field_brackets_ = -1;
};

}  // namespace

std::expected<Module, SyntaxError> parse_module(std::string_view source) {
  Parser parser(source);
  return parser.run();
}

}  // namespace kelvon::python
