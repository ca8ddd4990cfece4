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
// lower bounds, so that we never reject what it accepts: the depth of the
// syntax tree it converts to Python objects (9997 nodes), and the depth its
// parser stack reaches, 6000 rule calls, which also bounds our recursion.
//
// The tree's depth we count node for node as CPython converts it: with the
// wrappers its grammar has no rule of its own for (the joined string and
// field around an f-string's expression, a call's keyword, a
// comprehension, a parameter list and each parameter, a with item, an
// except handler, a match case, the `If` of each `elif`, the pattern nodes)
// and without those its tree leaves out (parentheses, del's list of
// targets). Expressions and patterns carry their depth up; what stands
// above them is counted as the parser enters it. Only an f-string without
// fields whose literal text is nothing but escaped line ends counts one
// node fewer in a raw string, where those are text.
//
// For the stack we follow the rules CPython's generated parser calls on the
// way to each construct (its groups and loops are rules too), and every
// rule call counts, the failed ones as well: `pass` is tried as an
// expression first, down to the look-ahead of its `atom` rule 28 levels
// below the statement. Its memo tables make the first reading of a text the
// one that counts; where that reading is shallower than ours (a
// statement's primaries read first as assignment targets, the parenthesis
// of a `with` read first as its items) we count that reading. So chains of
// operators, `elif`s and nested brackets stop where CPython's do in the
// statements, blocks and expressions of everyday code. Elsewhere we count
// fewer levels than CPython does: in patterns, in the later elements of
// subscripts and parameter lists, after the first of several nested format
// specs, and where CPython first reads a statement as one it is not (a
// `match` that is an expression, a `with` item that is a starred element).
#include "python/syntax/parser.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "python/syntax/identifier_normalization.h"
#include "python/syntax/token_buffer.h"

namespace kelvon::python::syntax {
namespace {

using K = TokenKind;

constexpr int kMaxStack = 6000;
// An expression's first atom stands this far below the rule that asks for
// the expression: expression, disjunction, conjunction, inversion,
// comparison, the rule and its left-recursive body for each of the six
// binary precedence levels and for primary, then factor, power,
// await_primary and atom.
constexpr int kExpressionToAtom = 23;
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

// Tokens that begin an atom holding more: a display or a string.
bool opens_atom(const Tok& t) {
  switch (t.kind) {
    case K::LParen:
    case K::LSquare:
    case K::LBrace:
    case K::String:
    case K::FStringStart:
    case K::TStringStart:
      return true;
    default:
      return false;
  }
}

bool starts_atom(const Tok& t) {
  if (t.kind == K::Name) {
    return is_identifier(t) || t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False;
  }
  return opens_atom(t) || t.kind == K::Number || t.kind == K::Ellipsis;
}

bool is_trailer(const Tok& t) {
  return t.kind == K::LParen || t.kind == K::LSquare || t.kind == K::Dot;
}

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
    // file, statements and its loop stand above each statement.
    StackCost cost(*this, 4);
    while (!at(K::EndOfFile)) statement(module.body);
    if (auto error = t_.error()) return std::unexpected(std::move(*error));
    return module;
  }

 private:
  // ----- tokens -----

  const Tok& cur() const { return t_.cur(); }
  bool at(K k) const { return t_.cur().kind == k; }
  bool at_kw(Kw k) const { return t_.cur().kw == k; }
  void advance() {
    if (debug_text_.watching) [[unlikely]]
      watch_debug_text(cur());
    t_.advance();
  }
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

  // Out of line, so that the checks calling them stay small.
  [[gnu::cold, gnu::noinline]] void fail_here(std::string_view message) {
    t_.fail(message, cur().start, cur().end);
  }
  [[gnu::cold, gnu::noinline]] void fail_at(std::string_view message, uint32_t start,
                                            uint32_t end) {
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
    check_depth(depth);
    return Expr{flags, start, prev_end(), depth};
  }

  // Fails when a node `depth` deep, below the nodes holding what is being
  // read, is too deep for CPython.
  void check_depth(uint32_t depth) {
    if (depth + tree_levels_ > kMaxTreeDepth) [[unlikely]] {
      too_deep();
    }
  }
  [[gnu::cold, gnu::noinline]] void too_deep() {
    if (t_.failed()) return;
    fail_here("maximum recursion depth exceeded during ast construction");
    limit_reached_ = true;
  }

  // Fails when CPython's parser would reach `levels` below the current
  // level, without going there.
  void probe(int levels) {
    if (stack_ + levels > kMaxStack) too_complex();
  }
  [[gnu::cold, gnu::noinline]] void too_complex() {
    if (t_.failed()) return;
    fail_here("too complex to parse");
    limit_reached_ = true;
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
      if (p_.stack_ > kMaxStack) p_.too_complex();
    }
    int added() const { return added_; }

   private:
    Parser& p_;
    int added_ = 0;
  };

  // Syntax-tree nodes above what is read while one is alive.
  class TreeLevels {
   public:
    explicit TreeLevels(Parser& p, uint32_t levels = 1) : p_(p) { add(levels); }
    ~TreeLevels() { p_.tree_levels_ -= added_; }
    void add(uint32_t levels) {
      added_ += levels;
      p_.tree_levels_ += levels;
    }

   private:
    Parser& p_;
    uint32_t added_ = 0;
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
    // simple_stmts, then the first simple_stmt; the statements after a ';'
    // come from a gathering rule and its loop.
    StackCost cost(*this, 2);
    for (bool first = true;; first = false) {
      simple_stmt(out);
      if (!accept(K::Semi)) break;
      if (at(K::Newline) || at(K::EndOfFile)) break;
      if (first) cost.add(2);
    }
    if (!accept(K::Newline) && !at(K::EndOfFile)) fail_here("invalid syntax");
  }

  // The body after a compound statement's colon, whose block rule stands
  // `levels` below the current level.
  void block(StatementBody& out, int levels) {
    if (!at(K::Newline)) {
      ++blocks_;
      const TreeLevels body_statement(*this);
      StackCost cost(*this, levels);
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
    const TreeLevels body_statement(*this);
    // statements and its loop stand between the block and each statement.
    StackCost cost(*this, levels + 3);
    while (!at(K::Dedent) && !at(K::EndOfFile)) statement(out);
    --blocks_;
    accept(K::Dedent);
  }

  void colon_block(StatementBody& out, int levels) {
    expect(K::Colon, "expected ':'");
    block(out, levels);
  }

  // How far below simple_stmt CPython's attempt to read a statement that
  // starts with a keyword as an expression goes: star_expressions,
  // star_expression, the expression's atom and the atom's look-ahead.
  static constexpr int kKeywordStatementProbe = 2 + kExpressionToAtom + 1;

  void simple_stmt(StatementBody& out) {
    const Tok t = cur();
    if (t.kind == K::Name) {
      switch (t.kw) {
        case Kw::Pass:
        case Kw::Break:
        case Kw::Continue:
          probe(kKeywordStatementProbe);
          advance();
          return;
        case Kw::Return:
          probe(kKeywordStatementProbe);
          advance();
          if (starts_star_expression(cur())) {
            // return_stmt, star_expressions, star_expression
            StackCost cost(*this, 3);
            star_expressions();
          }
          return;
        case Kw::Import:
          probe(kKeywordStatementProbe);
          import_name(out);
          return;
        case Kw::From:
          probe(kKeywordStatementProbe);
          import_from(out);
          return;
        case Kw::Raise:
          probe(kKeywordStatementProbe);
          advance();
          if (starts_expression(cur())) {
            StackCost cost(*this, 1);
            expression();
            if (accept_kw(Kw::From)) {
              // The cause comes from a group.
              StackCost cause(*this, 1);
              expression();
            }
          }
          return;
        case Kw::Global:
        case Kw::Nonlocal:
          probe(kKeywordStatementProbe);
          advance();
          do {
            expect_identifier();
          } while (accept(K::Comma));
          return;
        case Kw::Del:
          probe(kKeywordStatementProbe);
          del_stmt();
          return;
        case Kw::Assert: {
          probe(kKeywordStatementProbe);
          advance();
          StackCost cost(*this, 1);
          expression();
          if (accept(K::Comma)) {
            // The message comes from a group.
            StackCost message(*this, 1);
            expression();
          }
          return;
        }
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
    Expr first;
    if (at_kw(Kw::Yield)) {
      probe(kKeywordStatementProbe);
      // yield_stmt, yield_expr
      StackCost cost(*this, 2);
      first = yield_expr();
    } else {
      // CPython reads the statement as assignment targets first. The first
      // element's primary has its atom 6 levels below (assignment, its
      // group, single_subscript_attribute_target, t_primary and its body);
      // through star_targets a starred first one's stands 9 + 2 below and
      // the later ones' 11. A leading parenthesis that holds a primary is
      // read as `'(' single_target ')'` even before: that primary's atom 7
      // below.
      const TargetReading targets(*this, 6, 11, 9);
      bool primary_inside = false;
      if (at(K::LParen)) {
        const Tok next = t_.peek(1);
        primary_inside = opens_atom(next) || (starts_atom(next) && is_trailer(t_.peek(2)));
      }
      const ParenReading paren(*this, primary_inside ? 7 - kExpressionToAtom : kNoParen);
      // star_expressions, star_expression
      StackCost cost(*this, 2);
      first = star_expressions();
    }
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
        // Each part after a '=' is read as targets first too, from
        // assignment, its loop and group, star_targets, star_target,
        // target_with_star_atom and t_primary with its body: atoms 9 below,
        // 11 for the elements after the first.
        const TargetReading targets(*this, at_kw(Kw::Yield) ? kNoTargets : 9, 11, 9);
        // assignment, the group of the right-hand side, then yield_expr or
        // star_expressions and star_expression
        StackCost cost(*this, at_kw(Kw::Yield) ? 3 : 4);
        target = at_kw(Kw::Yield) ? yield_expr() : star_expressions();
      }
    } else if (is_augassign(cur().kind)) {
      if (!(first.flags & kSingle)) {
        fail_at("illegal expression for augmented assignment", first.start, first.end);
      }
      advance();
      StackCost cost(*this, at_kw(Kw::Yield) ? 3 : 4);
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
      {
        StackCost cost(*this, 1);
        expression();
      }
      if (accept(K::Equal)) {
        // assignment, its group, annotated_rhs, ...
        StackCost cost(*this, at_kw(Kw::Yield) ? 4 : 5);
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
    // del_stmt, del_targets, its gathering rule (and loop for the later
    // ones), del_target and t_primary with its body stand above the
    // targets' atoms.
    const TargetReading targets(*this, 7, 8, 7);
    const Expr e = star_expressions(false);
    if (!(e.flags & kDel)) fail_at("cannot delete expression", e.start, e.end);
    if (!at_line_end()) fail_here("invalid syntax");
  }

  [[gnu::cold]] void type_alias() {
    advance();  // type
    advance();  // the name
    // type_alias, type_params, type_param_seq, its gathering rule,
    // type_param, then the bound or default rule
    if (at(K::LSquare)) check_depth(type_params(6));
    expect(K::Equal);
    StackCost cost(*this, 1);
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
      // compound_stmt, function_def, decorators, its loop and group, then
      // named_expression
      StackCost cost(*this, 6);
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
    // compound_stmt, function_def, function_def_raw
    StackCost cost(*this, 3);
    advance();  // def
    expect_identifier();
    if (at(K::LSquare)) check_depth(type_params(5));
    expect(K::LParen, "expected '('");
    // The first parameter's default stands below params, parameters,
    // slash_with_default, its loop, param_with_default and default.
    check_depth(parameters(true, K::RParen, 6));
    expect(K::RParen);
    if (accept(K::RArrow)) {
      StackCost arrow(*this, 1);
      expression();
    }
    Compound c(Statement::Kind::FunctionDef);
    StatementBody body;
    colon_block(body, 1);
    c.add(std::move(body));
    c.finish(out);
  }

  void class_def(StatementBody& out) {
    // compound_stmt, class_def, class_def_raw
    StackCost cost(*this, 3);
    advance();  // class
    expect_identifier();
    if (at(K::LSquare)) check_depth(type_params(5));
    if (at(K::LParen)) check_depth(call_arguments(false));
    Compound c(Statement::Kind::ClassDef);
    StatementBody body;
    colon_block(body, 1);
    c.add(std::move(body));
    c.finish(out);
  }

  // A condition one rule below the current level.
  void condition() {
    StackCost cost(*this, 1);
    named_expression();
  }

  void if_stmt(StatementBody& out) {
    Compound c(Statement::Kind::If);
    // compound_stmt, if_stmt; CPython nests each elif in the one before,
    // and so does its tree.
    StackCost cost(*this, 2);
    TreeLevels elifs(*this, 0);
    for (bool first = true; first || at_kw(Kw::Elif); first = false) {
      advance();  // if, elif
      if (!first) {
        cost.add(1);
        elifs.add(1);
      }
      condition();
      StatementBody body;
      colon_block(body, 1);
      c.add(std::move(body));
    }
    else_block(c);
    c.finish(out);
  }

  // An else block under the current rule, as else_block and block.
  void else_block(Compound& c) {
    if (!accept_kw(Kw::Else)) return;
    StatementBody body;
    colon_block(body, 2);
    c.add(std::move(body));
  }

  void while_stmt(StatementBody& out) {
    Compound c(Statement::Kind::While);
    StackCost cost(*this, 2);
    advance();
    condition();
    StatementBody body;
    colon_block(body, 1);
    c.add(std::move(body));
    else_block(c);
    c.finish(out);
  }

  void for_stmt(StatementBody& out) {
    Compound c(Statement::Kind::For);
    StackCost cost(*this, 2);
    advance();
    {
      // star_targets, star_target, target_with_star_atom and t_primary with
      // its body stand above the first target's atom.
      StackCost targets(*this, 6);
      target_list();
    }
    expect_kw(Kw::In);
    {
      StackCost iterable(*this, 2);
      star_expressions();
    }
    StatementBody body;
    colon_block(body, 1);
    c.add(std::move(body));
    else_block(c);
    c.finish(out);
  }

  void try_stmt(StatementBody& out) {
    Compound c(Statement::Kind::Try);
    StackCost cost(*this, 2);
    advance();
    StatementBody body;
    colon_block(body, 1);
    c.add(std::move(body));
    int handlers = 0;
    bool star_handlers = false;
    while (at_kw(Kw::Except)) {
      const TreeLevels handler_node(*this);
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
        // The loop of handlers, except_block
        StackCost types(*this, 2);
        const Expr type = expression();
        if (accept(K::Comma)) {
          // Several types without parentheses, allowed without `as`.
          uint32_t depth = std::max(type.depth, expression().depth);
          while (accept(K::Comma) && !at(K::Colon)) depth = std::max(depth, expression().depth);
          node(type.start, depth);
          if (at_kw(Kw::As)) fail_here("multiple exception types must be parenthesized");
        } else if (accept_kw(Kw::As)) {
          expect_identifier();
        }
      }
      StatementBody handler;
      colon_block(handler, 3);
      c.add(std::move(handler));
      ++handlers;
    }
    if (handlers > 0) else_block(c);
    if (accept_kw(Kw::Finally)) {
      StatementBody final_body;
      colon_block(final_body, 2);
      c.add(std::move(final_body));
    } else if (handlers == 0) {
      fail_here("expected 'except' or 'finally' block");
    }
    c.finish(out);
  }

  void with_stmt(StatementBody& out) {
    StackCost cost(*this, 2);
    advance();
    bool done = false;
    if (at(K::LParen)) {
      // `with (a as b, c):` or an expression starting with a parenthesis.
      const TokenBuffer::Mark mark = t_.mark();
      parenthesised_with_items();
      // Running out of stack ends CPython's parse whatever reading it is in,
      // and a tree too deep in the items is as deep in an expression.
      if ((!t_.failed() && at(K::Colon)) || limit_reached_) {
        t_.commit();
        done = true;
      } else {
        t_.rewind(mark);
      }
    }
    if (!done) {
      // CPython read what the parenthesis holds as items first, if it
      // starts as one.
      const ParenReading items(*this, starts_expression(t_.peek(1)) ? 2 : kNoParen);
      check_depth(with_item());
      // The items after the first come from a loop.
      StackCost later(*this, 1);
      while (accept(K::Comma)) check_depth(with_item());
    }
    Compound c(Statement::Kind::With);
    StatementBody body;
    colon_block(body, 1);
    c.add(std::move(body));
    c.finish(out);
  }

  void parenthesised_with_items() {
    advance();
    if (at(K::RParen)) fail_here("invalid syntax");
    StackCost later(*this, 0);
    do {
      if (at(K::RParen)) break;
      check_depth(with_item());
      if (later.added() == 0) later.add(1);
    } while (accept(K::Comma));
    expect(K::RParen);
  }

  // Returns the depth of the withitem node.
  uint32_t with_item() {
    uint32_t depth = 0;
    {
      // The gathering rule of the items, with_item
      StackCost cost(*this, 2);
      depth = expression().depth;
    }
    if (!accept_kw(Kw::As)) return depth + 1;
    const Expr target = target_element();
    check_target(target);
    if (!at(K::Comma) && !at(K::RParen) && !at(K::Colon)) fail_here("invalid syntax");
    return std::max(depth, target.depth) + 1;
  }

  // ----- match -----

  // A statement starting with `match` is a match statement only when
  // `match subject:` and a line end follow; otherwise it is read again as
  // an ordinary statement.
  [[gnu::cold]] bool match_stmt(StatementBody& out) {
    if (!starts_star_expression(t_.peek(1))) return false;
    const TokenBuffer::Mark mark = t_.mark();
    // compound_stmt, match_stmt
    StackCost cost(*this, 2);
    advance();
    {
      // subject_expr, star_named_expression, named_expression
      StackCost subject_cost(*this, 3);
      const Expr subject = star_named_expression();
      if (at(K::Comma)) {
        uint32_t depth = subject.depth;
        while (accept(K::Comma) && starts_star_expression(cur())) {
          depth = std::max(depth, star_named_expression().depth);
        }
        node(subject.start, depth);
      } else if (subject.flags & kStarred) {
        fail_here("invalid syntax");
      }
    }
    if (limit_reached_) {
      // Running out of stack ends CPython's parse whatever reading it is in,
      // and a subject too deep for a match is as deep in an expression
      // statement.
      t_.commit();
      return true;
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

  [[gnu::cold]] void case_block(Compound& c) {
    advance();  // case
    const TreeLevels match_case(*this);
    const bool star = at(K::Star);
    uint32_t depth = maybe_star_pattern();
    if (at(K::Comma)) {
      while (accept(K::Comma) && starts_pattern(cur())) {
        depth = std::max(depth, maybe_star_pattern());
      }
      ++depth;  // the sequence
    } else if (star) {
      fail_here("invalid syntax");
    }
    check_depth(depth);
    if (accept_kw(Kw::If)) {
      // The loop of cases, case_block, guard, named_expression
      StackCost cost(*this, 4);
      named_expression();
    }
    StatementBody body;
    colon_block(body, 3);
    c.add(std::move(body));
  }

  // Patterns return the depth of their syntax tree. They, match statements
  // and type parameters are rare: marked cold, they leave the inliner's
  // budget to the expression rules.

  // A pattern, or `*name`.
  [[gnu::cold]] uint32_t maybe_star_pattern() {
    if (accept(K::Star)) {
      expect_identifier();
      return 1;
    }
    return pattern();
  }

  [[gnu::cold]] uint32_t pattern() {
    uint32_t depth = closed_pattern();
    if (at(K::VBar)) {
      while (accept(K::VBar)) depth = std::max(depth, closed_pattern());
      ++depth;
    }
    if (accept_kw(Kw::As)) {
      capture_target();
      ++depth;
    }
    return depth;
  }

  void capture_target() {
    if (at_kw(Kw::Underscore)) {
      fail_here("cannot use '_' as a target");
    } else {
      expect_identifier();
    }
  }

  [[gnu::cold]] uint32_t closed_pattern() {
    const Tok t = cur();
    switch (t.kind) {
      case K::Number:
      case K::Minus:
        return number_pattern() + 1;
      case K::String:
      case K::FStringStart:
      case K::TStringStart:
        return strings() + 1;
      case K::Name:
        // The wildcard `_` begins no value or class pattern (`_.x`, `_()`).
        if (t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False || t.kw == Kw::Underscore) {
          advance();
          return 1;
        }
        if (is_identifier(t)) {
          advance();
          const uint32_t name = dotted_value() + 1;
          if (at(K::LParen)) return std::max(name, class_pattern_arguments()) + 1;
          // A bare name captures.
          return name == 1 ? 1 : name + 1;
        }
        break;
      case K::LParen: {
        advance();
        if (accept(K::RParen)) return 1;
        const bool star = at(K::Star);
        uint32_t depth = maybe_star_pattern();
        if (at(K::RParen)) {
          if (star) fail_here("invalid syntax");
          advance();
          return depth;
        }
        while (accept(K::Comma) && !at(K::RParen)) depth = std::max(depth, maybe_star_pattern());
        expect(K::RParen);
        return depth + 1;
      }
      case K::LSquare: {
        advance();
        uint32_t depth = 0;
        while (!at(K::RSquare)) {
          depth = std::max(depth, maybe_star_pattern());
          if (!accept(K::Comma)) break;
        }
        expect(K::RSquare);
        return depth + 1;
      }
      case K::LBrace:
        return mapping_pattern();
      default:
        break;
    }
    fail_here("invalid syntax");
    return 1;
  }

  // The `.attr` parts after a value pattern's first name, each an
  // attribute node; returns their count.
  [[gnu::cold]] uint32_t dotted_value() {
    uint32_t attributes = 0;
    while (accept(K::Dot)) {
      expect_identifier();
      ++attributes;
    }
    return attributes;
  }

  static bool is_imaginary(std::string_view number) {
    return !number.empty() && (number.back() == 'j' || number.back() == 'J');
  }

  // -1, 2, 1+2j, -1.5-3j; returns the depth of the expression.
  [[gnu::cold]] uint32_t number_pattern() {
    const uint32_t sign = accept(K::Minus) ? 1 : 0;
    if (!at(K::Number)) {
      fail_here("invalid syntax");
      return 1;
    }
    const Tok real = cur();
    advance();
    if (!at(K::Plus) && !at(K::Minus)) return sign + 1;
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
    return sign + 2;
  }

  // Returns the depth of the deepest argument pattern.
  [[gnu::cold]] uint32_t class_pattern_arguments() {
    advance();
    bool keywords = false, positional = false;
    uint32_t depth = 0;
    while (!at(K::RParen)) {
      // Right after positional patterns `_` is one more of them, the
      // wildcard, even before '=': CPython rejects `C(a, _=1)`.
      if (at(K::Name) && is_identifier(cur()) && t_.peek(1).kind == K::Equal &&
          !(positional && !keywords && at_kw(Kw::Underscore))) {
        advance();
        advance();
        depth = std::max(depth, pattern());
        keywords = true;
      } else {
        if (keywords) fail_here("positional patterns follow keyword patterns");
        depth = std::max(depth, pattern());
        positional = true;
      }
      if (!accept(K::Comma)) break;
    }
    expect(K::RParen);
    return depth;
  }

  [[gnu::cold]] uint32_t mapping_pattern() {
    advance();
    uint32_t depth = 0;
    while (!at(K::RBrace)) {
      if (accept(K::DoubleStar)) {
        capture_target();
        accept(K::Comma);
        break;
      }
      // The keys are expressions, not patterns.
      const Tok t = cur();
      if (t.kind == K::Number || t.kind == K::Minus) {
        depth = std::max(depth, number_pattern());
      } else if (t.kind == K::String || t.kind == K::FStringStart || t.kind == K::TStringStart) {
        depth = std::max(depth, strings());
      } else if (t.kw == Kw::None || t.kw == Kw::True || t.kw == Kw::False) {
        advance();
      } else if (t.kind == K::Name && is_identifier(t)) {
        // Only a dotted name is a value; a bare name would capture.
        advance();
        if (!at(K::Dot)) fail_here("invalid syntax");
        depth = std::max(depth, dotted_value() + 1);
      } else {
        fail_here("invalid syntax");
      }
      expect(K::Colon);
      depth = std::max(depth, pattern());
      if (!accept(K::Comma)) break;
    }
    expect(K::RBrace);
    return depth + 1;
  }

  // ----- parameters -----

  // Parameters of a def (annotated) or a lambda, up to `close`, which is
  // left for the caller. Their annotations and defaults are read
  // `levels` below the current level. Returns the depth of their
  // `arguments` node, whose defaults are its children and annotations its
  // grandchildren, below each parameter's `arg`.
  uint32_t parameters(bool annotated, K close, int levels) {
    StackCost cost(*this, levels);
    bool slash = false, star = false, bare_star = false, default_seen = false;
    int positional = 0, keyword_only = 0;
    Tok bare{};
    uint32_t below = 0;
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
          below = std::max(below, annotated && accept(K::Colon) ? star_expression().depth + 1 : 1);
          if (at(K::Equal)) fail_here("var-positional argument cannot have default value");
        } else {
          bare_star = true;
        }
      } else if (at(K::DoubleStar)) {
        advance();
        expect_identifier();
        below = std::max(below, annotated && accept(K::Colon) ? expression().depth + 1 : 1);
        if (at(K::Equal)) fail_here("var-keyword argument cannot have default value");
        accept(K::Comma);
        if (!at(close)) fail_here("arguments cannot follow var-keyword argument");
        break;
      } else {
        const Tok name = cur();
        expect_identifier();
        uint32_t arg = 1;
        if (annotated && accept(K::Colon)) {
          // First read under param_no_default, param and annotation.
          StackCost annotation(*this, 1);
          arg += expression().depth;
        }
        below = std::max(below, arg);
        const bool has_default = accept(K::Equal);
        if (has_default) below = std::max(below, expression().depth);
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
    return below + 1;
  }

  // def f[T: int, *Ts, **P = ...]
  // Their bounds and defaults are read `levels` below the current level.
  // Returns the depth of the deepest parameter's node.
  [[gnu::cold]] uint32_t type_params(int levels) {
    advance();
    if (at(K::RSquare)) fail_here("Type parameter list cannot be empty");
    StackCost cost(*this, levels);
    uint32_t below = 0;
    while (!at(K::RSquare)) {
      if (accept(K::Star)) {
        expect_identifier();
        if (at(K::Colon)) fail_here("cannot use bound with TypeVarTuple");
        if (accept(K::Equal)) {
          StackCost star(*this, 1);
          below = std::max(below, star_expression().depth);
        }
      } else if (accept(K::DoubleStar)) {
        expect_identifier();
        if (at(K::Colon)) fail_here("cannot use bound with ParamSpec");
        if (accept(K::Equal)) below = std::max(below, expression().depth);
      } else {
        expect_identifier();
        if (accept(K::Colon)) below = std::max(below, expression().depth);
        if (accept(K::Equal)) below = std::max(below, expression().depth);
      }
      if (!accept(K::Comma)) break;
    }
    expect(K::RSquare);
    return below + 1;
  }

  // ----- expressions -----

  // Without `tuple`, elements after commas stand in a list of their own
  // (del's targets), not in a tuple node.
  Expr star_expressions(bool tuple = true) {
    // A statement's top-level elements may be read as targets first.
    const bool elements = targets_.first != kNoTargets && brackets_ == 0 && field_brackets_ < 0;
    if (elements) mark_element(at(K::Star) ? targets_.star_first : targets_.first);
    const Expr first = star_expression();
    if (!at(K::Comma)) return first;
    // The elements after the first come from a loop and its group.
    StackCost later(*this, 2);
    uint8_t flags = first.flags;
    uint32_t depth = first.depth;
    while (accept(K::Comma) && starts_star_expression(cur())) {
      if (elements) mark_element(at(K::Star) ? targets_.rest + 2 : targets_.rest);
      const Expr e = star_expression();
      flags &= e.flags;
      depth = std::max(depth, e.depth);
    }
    if (!tuple) {
      return Expr{static_cast<uint8_t>(flags & (kTarget | kDel)), first.start, prev_end(), depth};
    }
    return node(first.start, depth, flags & (kTarget | kDel));
  }

  Expr star_expression() {
    if (!at(K::Star)) return expression();
    const uint32_t start = cur().start;
    advance();
    // bitwise_or sits right below star_expression, 17 above its atom.
    StackCost cost(*this, kExpressionToAtom - 5);
    const Expr e = bitwise_or();
    return node(start, e.depth, kStarred | (e.flags & kTarget));
  }

  // Read with the current level that of named_expression, one below
  // star_named_expression.
  Expr star_named_expression() {
    if (!at(K::Star)) return named_expression();
    const uint32_t start = cur().start;
    advance();
    StackCost cost(*this, kExpressionToAtom - 6);
    const Expr e = bitwise_or();
    return node(start, e.depth, kStarred | (e.flags & kTarget));
  }

  Expr named_expression() {
    const Expr e = expression();
    if (!at(K::ColonEqual)) return e;
    if (!(e.flags & kName)) fail_at("cannot use assignment expressions here", e.start, e.end);
    advance();
    // The value is read under assignment_expression.
    StackCost cost(*this, 1);
    const Expr value = expression();
    return node(e.start, value.depth, kWalrus);
  }

  // The current level is that of the rule asking for the expression; from
  // here on it is that of the atom being read.
  Expr expression() {
    StackCost cost(*this, kExpressionToAtom);
    const uint32_t start = cur().start;
    if (at_kw(Kw::Lambda)) return lambdas_and_conditionals(cost, start, nullptr);
    const Expr e = disjunction();
    if (!at_kw(Kw::If)) return e;
    return lambdas_and_conditionals(cost, start, &e);
  }

  // Lambdas and conditional expressions, the tail of each being another
  // expression, are read by a loop rather than by recursion. `body` is the
  // first conditional's body when it has been read. Out of line, so that
  // the common path of expression() stays small.
  [[gnu::cold, gnu::noinline]] Expr lambdas_and_conditionals(StackCost& cost, uint32_t start,
                                                             const Expr* body) {
    // Each lambda and conditional is a node above the rest of the loop;
    // `branches` is the depth of the deepest of their other children
    // counted from the first node.
    uint32_t nodes = 0;
    uint32_t branches = 0;
    for (;;) {
      Expr e;
      if (body != nullptr) {
        e = *body;
        body = nullptr;
      } else {
        while (at_kw(Kw::Lambda)) {
          // In a replacement field outside brackets the lambda's colon would
          // start the format spec.
          if (brackets_ == field_brackets_ && field_colon_starts_spec_) {
            fail_here("f-string: lambda expressions are not allowed without parentheses");
          }
          advance();
          // lambdef, then the body's expression. The defaults are asked for
          // by `default`, 7 rules below this lambda's expression rule
          // (lambdef, lambda_params, lambda_parameters,
          // lambda_slash_with_default, its loop, lambda_param_with_default),
          // which stood kExpressionToAtom - 1 above the level we had.
          cost.add(2);
          const uint32_t arguments = parameters(false, K::Colon, 7 - (kExpressionToAtom - 1) - 2);
          branches = std::max(branches, nodes + 1 + arguments);
          expect(K::Colon);
          ++nodes;
        }
        e = disjunction();
        if (!at_kw(Kw::If)) return node(start, std::max(branches, nodes + e.depth) - 1);
      }
      advance();
      const Expr test = disjunction();
      branches = std::max(branches, nodes + 1 + std::max(e.depth, test.depth));
      expect_kw(Kw::Else, "expected 'else' after 'if' expression");
      cost.add(1);
      ++nodes;
    }
  }

  // The rules from disjunction to inversion are inlined wherever they are
  // asked for: left to the inliner, they become calls of their own on the
  // path of every expression once its budget for the file runs out.
  [[gnu::always_inline]] Expr disjunction() {
    const Expr e = conjunction();
    if (!at_kw(Kw::Or)) return e;
    // The operands after the first come from a loop and its group.
    StackCost cost(*this, 2);
    uint32_t depth = e.depth;
    while (accept_kw(Kw::Or)) depth = std::max(depth, conjunction().depth);
    return node(e.start, depth);
  }

  [[gnu::always_inline]] Expr conjunction() {
    const Expr e = inversion();
    if (!at_kw(Kw::And)) return e;
    StackCost cost(*this, 2);
    uint32_t depth = e.depth;
    while (accept_kw(Kw::And)) depth = std::max(depth, inversion().depth);
    return node(e.start, depth);
  }

  [[gnu::always_inline]] Expr inversion() {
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
    if (!accept_compare_op()) return e;
    // The operands after the first come from a loop, the pair rule and the
    // operator's rule.
    StackCost cost(*this, 3);
    uint32_t depth = e.depth;
    do {
      depth = std::max(depth, bitwise_or().depth);
    } while (accept_compare_op());
    return node(e.start, depth);
  }

  // Consumes the comparison operator at the current token, if there is one.
  bool accept_compare_op() {
    const Tok t = cur();
    if (is_compare_op(t.kind)) {
      if (t.kind == K::NotEqual) {
        if (t_.text(t) == "<>") fail_here("invalid syntax");
      }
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
      return false;
    }
    return true;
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
    // Every operator of the chain is above its last operand; `bases` is
    // the depth of the deepest left operand of a `**`, counted from the
    // first operator.
    uint32_t operators = 0;
    uint32_t bases = 0;
    if (!at(K::Plus) && !at(K::Minus) && !at(K::Tilde)) {
      const Expr e = await_primary();
      if (!accept(K::DoubleStar)) return e;
      cost.add(2);
      bases = e.depth + 1;
      ++operators;
    }
    for (;;) {
      while (at(K::Plus) || at(K::Minus) || at(K::Tilde)) {
        advance();
        cost.add(1);
        ++operators;
      }
      const Expr e = await_primary();
      if (!accept(K::DoubleStar)) return node(start, std::max(bases, operators + e.depth) - 1);
      cost.add(2);
      bases = std::max(bases, operators + 1 + e.depth);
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
    if (cur().start == targets_.element && targets_.level < stack_) [[unlikely]] {
      return target_primary();
    }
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

  // A statement's element read first as an assignment target: CPython still
  // enters the rules of the atom down to those its memo tables answer, then
  // what the atom holds counts from the target's reading.
  [[gnu::noinline]] Expr target_primary() {
    probe(atom_shell());
    StackCost target(*this, targets_.level - stack_);
    targets_.element = std::numeric_limits<uint32_t>::max();
    return primary();
  }

  // The levels of rules CPython enters below an atom, and a call or
  // subscript right after it, once the memo tables hold what they contain.
  int atom_shell() {
    const K next = t_.peek(1).kind;
    switch (cur().kind) {
      case K::Name:
        return next == K::LParen || next == K::LSquare ? 2 : 0;
      case K::LParen:
        return next == K::Star ? 5 : 6;
      case K::LSquare:
      case K::LBrace:
        return next == K::Star || next == K::DoubleStar ? 6 : 7;
      default:
        return 1;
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
        // Past names, True, False and None the atom rule looks ahead with a
        // rule of its own for strings (a display's rules go deeper).
        probe(1);
        advance();
        return other(t.start);
      case K::String:
      case K::FStringStart:
      case K::TStringStart: {
        // strings, its loop and the string rule below the look-ahead.
        probe(4);
        const uint32_t depth = strings();
        return depth == 1 ? other(t.start) : node(t.start, depth - 1);
      }
      case K::LParen:
        return parenthesised();
      case K::LSquare:
        return list_display();
      case K::LBrace:
        return brace_display();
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
    // The elements sit below the atom's group, tuple, its optional group,
    // star_named_expression and named_expression; the content of a
    // parenthesis read first as items or targets may sit higher.
    StackCost cost(*this, start == paren_ ? paren_level_ - stack_ : 5);
    advance();
    if (accept(K::RParen)) return Expr{kTarget | kDel, start, prev_end()};
    if (at_kw(Kw::Yield)) {
      // The group rule reads it one level higher.
      StackCost group(*this, -1);
      const Expr e = yield_expr();
      expect(K::RParen);
      return Expr{0, start, prev_end(), e.depth};
    }
    const Expr first = star_named_expression();
    if (at_comprehension_for()) {
      no_starred_element(first);
      // genexp, for_if_clauses and its loop
      const uint32_t depth = std::max(first.depth, comprehension_clauses(0));
      expect(K::RParen);
      return node(start, depth);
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
    // The later elements come from star_named_expressions and its
    // gathering rule.
    StackCost later(*this, 2);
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
    // The atom's group, list, star_named_expressions, its gathering rule,
    // star_named_expression and named_expression
    StackCost cost(*this, 6);
    const uint32_t start = cur().start;
    advance();
    if (accept(K::RSquare)) return Expr{kTarget | kDel, start, prev_end()};
    const Expr first = star_named_expression();
    if (at_comprehension_for()) {
      no_starred_element(first);
      // listcomp, for_if_clauses and its loop
      const uint32_t depth = std::max(first.depth, comprehension_clauses(-1));
      expect(K::RSquare);
      return node(start, depth);
    }
    uint8_t flags = first.flags;
    uint32_t depth = first.depth;
    // The later elements come from the gathering rule's loop.
    StackCost later(*this, 1);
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
  Expr brace_display() {
    const Bracket bracket(*this);
    // Read first as a dict: the atom's group, dict, double_starred_kvpairs,
    // its gathering rule, double_starred_kvpair and kvpair
    StackCost cost(*this, 6);
    const uint32_t start = cur().start;
    advance();
    if (accept(K::RBrace)) return other(start);
    if (accept(K::DoubleStar)) {
      const uint32_t depth = bitwise_or().depth;
      return node(start, std::max(depth, dict_rest()));
    }
    const Expr first = star_named_expression();
    uint32_t depth = first.depth;
    if (at(K::Colon)) {
      if (first.flags & (kStarred | kWalrus)) fail_here("invalid syntax");
      advance();
      depth = std::max(depth, expression().depth);
      if (at_comprehension_for()) {
        // dictcomp, for_if_clauses and its loop
        depth = std::max(depth, comprehension_clauses(-1));
        expect(K::RBrace);
      } else {
        depth = std::max(depth, dict_rest());
      }
      return node(start, depth);
    }
    if (at_comprehension_for()) {
      no_starred_element(first);
      depth = std::max(depth, comprehension_clauses(-1));
      expect(K::RBrace);
      return node(start, depth);
    }
    StackCost later(*this, 1);
    while (accept(K::Comma) && !at(K::RBrace)) {
      depth = std::max(depth, star_named_expression().depth);
    }
    expect(K::RBrace);
    return node(start, depth);
  }

  // The entries after a dict's first; returns the depth of the deepest
  // key or value.
  uint32_t dict_rest() {
    StackCost later(*this, 1);
    uint32_t depth = 0;
    while (accept(K::Comma) && !at(K::RBrace)) {
      if (accept(K::DoubleStar)) {
        depth = std::max(depth, bitwise_or().depth);
      } else {
        depth = std::max(depth, expression().depth);
        expect(K::Colon);
        depth = std::max(depth, expression().depth);
      }
    }
    expect(K::RBrace);
    return depth;
  }

  // Clauses whose for_if_clause rule stands `levels` below the current
  // level. Returns the depth of the deepest clause's comprehension node.
  uint32_t comprehension_clauses(int levels) {
    // The target's atom under star_targets, star_target,
    // target_with_star_atom and t_primary with its body; the iterable's
    // disjunction right below the clause, the conditions' below a loop and
    // its group.
    constexpr int kDisjunctionToAtom = kExpressionToAtom - 2;
    uint32_t depth = 0;
    do {
      accept_kw(Kw::Async);
      advance();  // for
      {
        StackCost cost(*this, levels + 6);
        const Expr target = target_list();
        check_target(target);
        depth = std::max(depth, target.depth + 1);
      }
      expect_kw(Kw::In);
      {
        StackCost cost(*this, levels + 1 + kDisjunctionToAtom);
        depth = std::max(depth, disjunction().depth + 1);
      }
      StackCost conditions(*this, levels + 3 + kDisjunctionToAtom);
      while (accept_kw(Kw::If)) depth = std::max(depth, disjunction().depth + 1);
    } while (at_comprehension_for());
    return depth;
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
    uint32_t depth = first.depth;
    while (accept(K::Comma) && starts_star_expression(cur())) {
      const Expr e = target_element();
      flags &= e.flags;
      depth = std::max(depth, e.depth);
    }
    const Expr e = node(first.start, depth, flags & kTarget);
    check_target(e);
    return e;
  }

  Expr target_element() {
    if (!at(K::Star)) return primary();
    const uint32_t start = cur().start;
    advance();
    const Expr e = primary();
    return node(start, e.depth, kStarred | (e.flags & kTarget));
  }

  // Read with the current level that of yield_expr.
  Expr yield_expr() {
    const uint32_t start = cur().start;
    advance();
    uint32_t value = 0;
    if (accept_kw(Kw::From)) {
      value = expression().depth;
    } else if (starts_star_expression(cur())) {
      StackCost cost(*this, 2);
      value = star_expressions().depth;
    }
    return value == 0 ? Expr{kYield, start, prev_end()} : node(start, value, kYield);
  }

  // The arguments of a call, or of a class's bases when `generator` is
  // false (a bare generator argument is only for calls).
  // Returns a lower bound of the arguments' depth.
  uint32_t call_arguments(bool generator) {
    const Bracket bracket(*this);
    // The level of CPython's args rule: a call's below the primary body and
    // arguments, a class's below class_def_raw, a group and arguments.
    StackCost cost(*this, generator ? 1 : 3);
    advance();
    bool keywords = false, double_star = false;
    int count = 0;
    uint32_t depth = 0;
    // With no arguments CPython still looks for an expression, one level
    // deeper than a first argument would be read.
    if (generator && at(K::RParen)) probe(kExpressionToAtom + 1);
    while (!at(K::RParen)) {
      // The first argument is read under args' gathering rule and groups,
      // or kwargs and its own, 3 levels down, and a call's first positional
      // one first as a generator's element, right below genexp and its
      // group; the later ones come from the loops, one level deeper.
      const int levels = count > 0 ? 4 : 3;
      if (at(K::Star)) {
        if (double_star) {
          fail_here("iterable argument unpacking follows keyword argument unpacking");
        }
        advance();
        StackCost argument(*this, levels);
        // A starred node
        depth = std::max(depth, expression().depth + 1);
      } else if (accept(K::DoubleStar)) {
        StackCost argument(*this, levels);
        // A keyword node
        depth = std::max(depth, expression().depth + 1);
        double_star = true;
      } else {
        StackCost argument(*this, count == 0 && generator ? 0 : levels);
        const Expr e = named_expression();
        if (at(K::Equal)) {
          if (!(e.flags & kName)) {
            fail_at("expression cannot contain assignment", e.start, e.end);
          }
          advance();
          argument.add(levels - argument.added());
          depth = std::max(depth, expression().depth + 1);
          keywords = true;
        } else if (at_comprehension_for()) {
          if (!generator) fail_here("invalid syntax");
          // for_if_clauses and its loop below genexp
          depth = std::max(depth, std::max(e.depth, comprehension_clauses(2)) + 1);
          if (count > 0 || !at(K::RParen)) {
            fail_at("Generator expression must be parenthesized", e.start, prev_end());
          }
        } else {
          depth = std::max(depth, e.depth);
          if (double_star) {
            fail_at("positional argument follows keyword argument unpacking", e.start, e.end);
          } else if (keywords) {
            fail_at("positional argument follows keyword argument", e.start, e.end);
          }
        }
      }
      ++count;
      if (!accept(K::Comma)) break;
    }
    expect(K::RParen);
    return depth;
  }

  // Returns the depth of the index.
  uint32_t subscript() {
    const Bracket bracket(*this);
    // slices, slice
    StackCost cost(*this, 1);
    advance();
    if (at(K::RSquare)) fail_here("invalid syntax");
    uint32_t depth = 0;
    // Several indexes, or a starred one, make a tuple.
    bool tuple = false;
    for (;;) {
      if (accept(K::Star)) {
        depth = std::max(depth, expression().depth + 1);
        tuple = true;
      } else {
        depth = std::max(depth, slice());
      }
      if (!accept(K::Comma)) break;
      tuple = true;
      if (at(K::RSquare)) break;
    }
    expect(K::RSquare);
    return tuple ? depth + 1 : depth;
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
    if (accept(K::Colon) && starts_expression(cur())) {
      // The step comes from a group.
      StackCost step(*this, 1);
      depth = std::max(depth, expression().depth);
    }
    // A slice node
    return depth + 1;
  }

  // ----- strings -----

  // The parts of a formatted string's node (or a format specifier's) read so
  // far: the depth of the deepest field and whether some literal part
  // holds text, which makes a constant node.
  struct Joined {
    uint32_t fields = 0;
    bool text = false;
    uint32_t depth() const { return std::max<uint32_t>(fields, text ? 1 : 0) + 1; }
  };

  // Whether a literal's text stands for some characters, not only for
  // escaped line ends (which in a raw literal do stand for themselves: we
  // count them as nothing, the lower bound).
  static bool holds_text(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '\\' || i + 1 == text.size()) return true;
      if (text[i + 1] == '\r') {
        i += i + 2 < text.size() && text[i + 2] == '\n' ? 3 : 2;
      } else if (text[i + 1] == '\n') {
        i += 2;
      } else {
        return true;
      }
    }
    return false;
  }

  // A token's text, without the bounds check of TokenBuffer::text that
  // would make substr() a call of its own in the hot path.
  std::string_view raw_text(const Tok& t) const {
    return {t_.source().data() + t.start, t.end - t.start};
  }

  // The text between a string literal's quotes.
  static std::string_view string_body(std::string_view literal) {
    size_t quote = 0;
    while (literal[quote] != '\'' && literal[quote] != '"') ++quote;
    const size_t length = literal.size() - quote >= 6 && literal[quote + 1] == literal[quote] &&
                                  literal[quote + 2] == literal[quote]
                              ? 3
                              : 1;
    return {literal.data() + quote + length, literal.size() - quote - 2 * length};
  }

  // Adjacent literals; bytes mix with nothing else, t-strings only with
  // t-strings. Returns the depth of their node: a constant, or the joined
  // string of the formatted ones.
  uint32_t strings() {
    bool bytes = false, text = false, template_string = false;
    bool formatted = false;
    Joined joined;
    for (;;) {
      const Tok t = cur();
      if (t.kind == K::String) {
        const std::string_view literal = raw_text(t);
        (prefix_has(literal, 'b') ? bytes : text) = true;
        if (!joined.text) joined.text = holds_text(string_body(literal));
        advance();
      } else if (t.kind == K::FStringStart) {
        formatted_string(K::FStringMiddle, K::FStringEnd, joined);
        text = true;
        formatted = true;
      } else if (t.kind == K::TStringStart) {
        formatted_string(K::TStringMiddle, K::TStringEnd, joined);
        template_string = true;
        formatted = true;
      } else {
        return formatted ? joined.depth() : 1;
      }
      if (bytes && text) fail_at("cannot mix bytes and nonbytes literals", t.start, t.end);
      if (template_string && (bytes || text)) {
        fail_at("cannot mix t-string literals with string or bytes literals", t.start, t.end);
      }
    }
  }

  void formatted_string(K middle, K end, Joined& joined) {
    // fstring, its loop, fstring_middle and fstring_replacement_field stand
    // below the string rules, tried even where no field follows.
    probe(7);
    const bool raw = prefix_has(t_.text(cur()), 'r');
    advance();
    for (;;) {
      if (at(middle)) {
        if (!joined.text) joined.text = holds_text(raw_text(cur()));
        advance();
      } else if (at(K::LBrace)) {
        joined.fields = std::max(joined.fields, replacement_field(middle, !raw));
      } else {
        break;
      }
    }
    expect(end);
  }

  // {expression=!r:spec}. With `decode_debug`, the text of a `=` field is
  // checked as a literal part of the string. Returns the depth of the
  // field's node.
  uint32_t replacement_field(K middle, bool decode_debug, bool colon_starts_spec = true) {
    // The tokens of this field are no part of an enclosing field's text.
    const DebugText outer_text = debug_text_;
    debug_text_ = DebugText{};
    advance();
    debug_text_.start = prev_end();
    if (at(K::RBrace) || at(K::Exclamation) || at(K::Colon) || at(K::Equal)) {
      fail_here("f-string: valid expression required before '}'");
    }
    const int outer_field = field_brackets_;
    const bool outer_colon = field_colon_starts_spec_;
    field_brackets_ = brackets_;
    field_colon_starts_spec_ = colon_starts_spec;
    debug_text_.watching = decode_debug;
    uint32_t depth = 0;
    {
      // Below the atom: strings, its loop and group, fstring, its loop,
      // fstring_middle, fstring_replacement_field, annotated_rhs, then
      // yield_expr or star_expressions and star_expression.
      StackCost cost(*this, at_kw(Kw::Yield) ? 9 : 10);
      depth = (at_kw(Kw::Yield) ? yield_expr() : star_expressions()).depth;
    }
    field_brackets_ = outer_field;
    field_colon_starts_spec_ = outer_colon;
    debug_text_.watching = false;
    const uint32_t text_end = std::min(debug_text_.end, cur().start);
    if (accept(K::Equal) && decode_debug) check_debug_text(debug_text_.start, text_end);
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
      // After a line end in a single-quoted format specifier the rest is
      // read as code, where a field's colon is a plain one
      // (`f'{x:\n{lambda:1}}'`).
      bool line_ended = !colon_starts_spec;
      // The format specifier is a joined string of its own, even when empty.
      Joined spec;
      for (;;) {
        if (at(middle)) {
          if (!spec.text) spec.text = holds_text(raw_text(cur()));
          advance();
        } else if (at(K::LBrace)) {
          const std::string_view gap = t_.source().substr(prev_end(), cur().start - prev_end());
          line_ended = line_ended || gap.find_first_of("\r\n") != std::string_view::npos;
          // fstring_full_format_spec, its loop and fstring_format_spec stand
          // between the fields. CPython decodes no debug text there.
          StackCost nested(*this, 4);
          spec.fields = std::max(spec.fields, replacement_field(middle, false, !line_ended));
        } else {
          break;
        }
      }
      depth = std::max(depth, spec.depth());
    }
    expect(K::RBrace, "f-string: expecting '}'");
    debug_text_ = outer_text;
    return depth + 1;
  }

  // Where CPython's tokenizer takes the text of a `{x=}` field to end, and
  // to start again: it watches the field's own tokens, not those of strings
  // nested in it. It ends the text at the first ':', '!' or '}' (those of
  // `:=` and `!=` too) outside brackets, or inside one bracket once a bare
  // '=' has been seen (a keyword argument, a default); a '{' inside one
  // bracket after such a '=' starts the text again after it. Brackets are
  // counted with the one a token opens or closes.
  [[gnu::noinline]] void watch_debug_text(const Tok& t) {
    const int inside = brackets_ - field_brackets_;
    switch (t.kind) {
      case K::Equal:
        debug_text_.equal_seen = true;
        break;
      case K::LBrace:
        if (inside == 1 && debug_text_.equal_seen) {
          debug_text_.start = t.end;
          debug_text_.end = kNoOffset;
        }
        break;
      case K::RBrace:
      case K::Colon:
      case K::ColonEqual:
      case K::Exclamation:
      case K::NotEqual:
        if ((inside == 0 || (inside == 1 && debug_text_.equal_seen)) &&
            debug_text_.end == kNoOffset) {
          debug_text_.end = t.start;
        }
        break;
      default:
        break;
    }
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

  // While a statement's top-level elements may be read first as
  // assignment targets, their primaries' atoms `first_levels` (the first
  // element) or `rest_levels` below the current level. A starred element
  // is read as a star_target two rules deeper, the first one as that of
  // star_targets at `star_first_levels`.
  static constexpr int kNoTargets = std::numeric_limits<int>::max();
  struct Targets {
    int first = kNoTargets;       // the atom levels of the first element's primary,
    int rest = kNoTargets;        // of the later ones'
    int star_first = kNoTargets;  // and of the first one's after a '*'
    uint32_t element = std::numeric_limits<uint32_t>::max();  // the current one's
    int level = kNoTargets;
  };

  class TargetReading {
   public:
    TargetReading(Parser& p, int first_levels, int rest_levels, int star_first_levels)
        : p_(p), outer_(p.targets_) {
      if (first_levels == kNoTargets) {
        p_.targets_ = Targets{};
      } else {
        p_.targets_ = Targets{p_.stack_ + first_levels, p_.stack_ + rest_levels,
                              p_.stack_ + star_first_levels + 2};
      }
    }
    ~TargetReading() { p_.targets_ = outer_; }

   private:
    Parser& p_;
    const Targets outer_;
  };

  // The element starting here, or after its '*', is read as a target first
  // at `level`.
  void mark_element(int level) {
    targets_.element = at(K::Star) ? t_.peek(1).start : cur().start;
    targets_.level = level;
  }

  // A parenthesis at the current token whose content CPython reads first
  // elsewhere: its expressions as if asked for `levels` below the current
  // level (kNoParen: no such parenthesis).
  static constexpr int kNoParen = std::numeric_limits<int>::min();
  class ParenReading {
   public:
    ParenReading(Parser& p, int levels) : p_(p), paren_(p.paren_), paren_level_(p.paren_level_) {
      if (levels == kNoParen) return;
      p_.paren_ = p_.cur().start;
      p_.paren_level_ = p_.stack_ + levels;
    }
    ~ParenReading() {
      p_.paren_ = paren_;
      p_.paren_level_ = paren_level_;
    }

   private:
    Parser& p_;
    uint32_t paren_;
    int paren_level_;
  };

  TokenBuffer t_;
  int stack_ = 0;
  // Whether the parse ended at CPython's stack or syntax-tree limit.
  bool limit_reached_ = false;
  // The syntax-tree nodes above what is being read: the module, the
  // statements around it and the nodes CPython nests between a statement
  // and its bodies.
  uint32_t tree_levels_ = 2;
  Targets targets_;
  // A parenthesis whose content is read at paren_level_, if any.
  uint32_t paren_ = std::numeric_limits<uint32_t>::max();
  int paren_level_ = 0;
  int blocks_ = 0;
  int brackets_ = 0;
  // The brackets open where the innermost replacement field's expression
  // starts, or -1 outside of one.
  int field_brackets_ = -1;
  // Whether a colon there would start the field's format specifier.
  bool field_colon_starts_spec_ = true;
  static constexpr uint32_t kNoOffset = std::numeric_limits<uint32_t>::max();
  struct DebugText {
    bool watching = false;  // the field's expression is being read
    bool equal_seen = false;
    uint32_t start = 0;
    uint32_t end = kNoOffset;
  };
  DebugText debug_text_;
};

}  // namespace

std::expected<Module, SyntaxError> parse_module(std::string_view source) {
  Parser parser(source);
  return parser.run();
}

}  // namespace kelvon::python::syntax
