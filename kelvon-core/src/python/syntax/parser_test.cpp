/*
 * Checks parse_module on four things: which import statements it keeps (with dotted names,
 * relative levels and byte offsets), which sources it accepts or rejects, the message and span of
 * its first error, and where its nesting limits fall. flatten and imports_of turn a tree's imports
 * into short texts, so a whole result compares as one vector of strings. The depth tests describe
 * each limit as a source builder plus the last accepted size, and expect_depth_limits checks both
 * sides of it. The depth numbers are the places where CPython stops, so any change in how deep the
 * parser counts shows up here.
 */
#include "python/syntax/parser.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace kelvon::python::syntax {
namespace {

using Kind = Statement::Kind;

// Appends n copies of s. For n of zero or less the loop never runs and the result is empty. The
// deep-nesting sources are built with it.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// The imports of a tree as "import a.b@4" / "from ..m:x@12" texts, in
// pre-order.
void flatten(const StatementBody& body, std::vector<std::string>& out) {
  // A statement's own aliases are emitted before its nested bodies, and statements are taken in
  // order. This gives the pre-order that NestedBodiesInSourceOrder depends on.
  for (const Statement& s : body) {
    for (const ImportAlias& a : s.aliases) {
      // Only Import prints in the "import" form; every other kind that carries aliases prints in
      // the from-import form.
      if (s.kind == Kind::Import) {
        out.push_back("import " + a.name + "@" + std::to_string(a.offset));
      } else {
        // The relative level becomes that many dots, and an absent module prints as nothing. So
        // "from . import x" gives "from .:x@…" and "from ..m import x" gives "from ..m:x@…". Each
        // text ends with the alias name's byte offset in the source.
        out.push_back("from " + std::string(s.level, '.') + s.module.value_or("") + ":" + a.name +
                      "@" + std::to_string(a.offset));
      }
    }
    // Descends into every nested body only after the statement's own aliases are written.
    for (const StatementBody& nested : s.bodies) flatten(nested, out);
  }
}

std::vector<std::string> imports_of(std::string_view source) {
  auto module = parse_module(source);
  // gtest evaluates a streamed message only when the expectation fails, so module.error() is read
  // only when there is no value. A failed parse marks the test failed and still returns an empty
  // list.
  EXPECT_TRUE(module.has_value()) << source << "\n-> " << module.error().message << " at "
                                  << module.error().start;
  std::vector<std::string> out;
  if (module) flatten(module->body, out);
  return out;
}

// An offset is that of the alias's first name token, and the asname is not recorded. In "import
// a.b as c, d", d sits at byte 17: 7 bytes for "import " and 10 for "a.b as c, ".
TEST(ParseModule, ImportAliasesKeepDottedNamesAndNameOffsets) {
  EXPECT_EQ(imports_of("import a.b as c, d\n"),
            (std::vector<std::string>{"import a.b@7", "import d@17"}));
  // Spaces around the dot do not appear in the joined name, and the offset is still that of the
  // first part.
  EXPECT_EQ(imports_of("import a . b\n"), (std::vector<std::string>{"import a.b@7"}));
  EXPECT_EQ(imports_of("from . import (x,\n    y,)\n"),
            (std::vector<std::string>{"from .:x@15", "from .:y@22"}));
  // The star is at 19: 4 bytes for "from", 1 space, 3 dots, 3 for "pkg", 1 space, 6 for "import"
  // and 1 space. The level counts every dot.
  EXPECT_EQ(imports_of("from ...pkg import *\n"), (std::vector<std::string>{"from ...pkg:*@19"}));
  // Dots come as `.` and `...` tokens alike.
  EXPECT_EQ(imports_of("from .... import x\n"), (std::vector<std::string>{"from ....:x@17"}));
  // Only the imported name c is kept; the asname d leaves no trace.
  EXPECT_EQ(imports_of("from .a.b import c as d\n"), (std::vector<std::string>{"from .a.b:c@17"}));
  EXPECT_EQ(imports_of("from __future__ import annotations\n"),
            (std::vector<std::string>{"from __future__:annotations@23"}));
}

// CPython reads non-ASCII identifiers in NFKC; offsets stay those of the
// source text.
TEST(ParseModule, ImportedNamesAreNormalisedLikeCPythonsIdentifiers) {
  EXPECT_EQ(imports_of("import \xef\xac\x81le.\xe2\x84\x8c\n"),  // U+FB01 ligature, black-letter H
            (std::vector<std::string>{"import file.H@7"}));
  // The offset 19 counts source bytes: 5 for "from ", 4 for "cafe", 2 for the combining mark and 8
  // for " import ". So the normalised name does not shift offsets.
  EXPECT_EQ(
      imports_of("from cafe\xcc\x81 import \xef\xbd\x86\n"),  // e + combining acute; fullwidth f
      (std::vector<std::string>{"from caf\xc3\xa9:f@19"}));
  EXPECT_EQ(imports_of("import \xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8\n"),  // Hangul jamo
            (std::vector<std::string>{"import \xea\xb0\x81@7"}));
}

// The module is absent only when nothing follows the dots. Once a name follows, the module is
// present whatever the level, and an absolute import has level 0.
TEST(ParseModule, ModuleIsAbsentOnlyForPurelyRelativeImports) {
  auto module = parse_module("from . import x\nfrom .y import z\nfrom w import v\n");
  ASSERT_TRUE(module.has_value());
  ASSERT_EQ(module->body.size(), 3u);
  EXPECT_FALSE(module->body[0].module.has_value());
  EXPECT_EQ(module->body[0].level, 1u);
  EXPECT_EQ(module->body[1].module, "y");
  EXPECT_EQ(module->body[2].module, "w");
  EXPECT_EQ(module->body[2].level, 0u);
}

// Covers every compound form that has a body: function, class, the three if branches, the four try
// clauses, a loop's else, one-line bodies, async blocks, match cases and a decorated definition.
// Each import must come back in source order.
TEST(ParseModule, NestedBodiesInSourceOrder) {
  const char* source =
      "import a\n"
      "def f():\n"
      "    import b\n"
      "class C:\n"
      "    if x:\n"
      "        import c\n"
      "    elif y:\n"
      "        import d\n"
      "    else:\n"
      "        import e\n"
      "try:\n"
      "    import f\n"
      "except ImportError:\n"
      "    import g\n"
      "else:\n"
      "    import h\n"
      "finally:\n"
      "    import i\n"
      "for x in y:\n"
      "    pass\n"
      "else:\n"
      "    import j\n"
      "while x: import k\n"
      "with a as b, c: import l\n"
      "async def g():\n"
      "    async with a: import m\n"
      "    async for x in y: import n\n"
      "match x:\n"
      "    case 1: import o\n"
      "    case _: import p\n"
      "@dec\n"
      "def h(): import q\n";
  std::vector<std::string> names;
  // Each flattened text starts with "import " (7 bytes), so index 7 is the one-letter module name.
  for (const std::string& s : imports_of(source)) names.push_back(s.substr(7, 1));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
                                             "l", "m", "n", "o", "p", "q"}));
}

TEST(ParseModule, CompoundStatementsWithoutImportsAreLeftOut) {
  // The def holds no import and vanishes from the tree. The if is kept with a single body, the
  // else block that holds the import, so bodies[0] is that block and not the if's own body.
  auto module = parse_module("def f():\n    return 1\nif x:\n    pass\nelse:\n    import os\n");
  ASSERT_TRUE(module.has_value());
  ASSERT_EQ(module->body.size(), 1u);
  EXPECT_EQ(module->body[0].kind, Kind::If);
  ASSERT_EQ(module->body[0].bodies.size(), 1u);
  EXPECT_EQ(module->body[0].bodies[0][0].kind, Kind::Import);
}

// `match` is a statement only when `match subject:` ends the line; the
// import in the case body shows which reading was taken.
TEST(ParseModule, SoftKeywordMatchIsAStatementOnlyWhenItReadsAsOne) {
  // The offset 44 is 11 bytes for the header line, 18 for the case line, then 8 spaces of
  // indentation and 7 for "import ".
  EXPECT_EQ(imports_of("match (x):\n    case [a, *_]:\n        import m\n"),
            (std::vector<std::string>{"import m@44"}));
  // The subject here is a starred tuple and the pattern a mapping with a rest capture; only the
  // count is checked.
  EXPECT_EQ(imports_of("match -x, *y:\n    case {'k': v, **r}:\n        import m\n").size(), 1u);
  // Each of these starts with the word match but continues as a call, assignment, annotation,
  // attribute, operator or argument list. Each must parse as an ordinary statement.
  for (const char* source :
       {"match(x)\n", "match = 1\n", "match[x]: int = 3\n", "match(x).y: int\n", "match.a = 1\n",
        "match * x, y\n", "print(match, type, case, _)\n", "match[x] = {1: 2}\n", "match - x\n",
        "match not in y\n"}) {
    EXPECT_TRUE(parse_module(source).has_value()) << source;
  }
  // Once a header reads as a match statement, only indented case blocks may follow. A pass body
  // and a dedented import are both errors.
  EXPECT_FALSE(parse_module("match x:\n    pass\n").has_value());
  EXPECT_FALSE(parse_module("match x:\nimport y\n").has_value());
}

// Each header in the first list reads either as a parenthesised group of with-items or as a single
// parenthesised expression. One import in the body shows that a With statement with a body was
// built.
TEST(ParseModule, ParenthesisedWithHeadersInBothReadings) {
  for (const char* header :
       {"with (a as b, c as d):", "with (a, b):", "with (a as b,):", "with (a, *b):",
        "with (yield):", "with (a, b) as c:", "with (a).b as c, d:", "with (a) + 1 as c:",
        "with (x for x in y):", "with (a := 1):", "with ():", "with ((a)) as b:",
        "with (\n  open(a) as f,\n  open(b) as g,\n):"}) {
    EXPECT_EQ(imports_of(std::string(header) + "\n    import m\n").size(), 1u) << header;
  }
  // These headers mix the two readings, put a target where neither allows one, or end with a bare
  // comma. Each gets " pass" as a one-line body and must fail.
  for (const char* header :
       {"with (a as b) as c:", "with (a := 1 as b):", "with (a as b, c as d,) as e:",
        "with (a as b, *c):", "with a as f():", "with a,:"}) {
    EXPECT_FALSE(parse_module(std::string(header) + " pass\n").has_value()) << header;
  }
}

// Only acceptance is checked. The last layout entries cover a missing final newline, an empty
// source, a leading byte-order mark, a comment-only source and CRLF line ends.
TEST(ParseModule, AcceptsValidPython) {
  const char* valid[] = {
      // targets
      "*a, b = c\n",
      "a, *b, *c = d\n",
      "*a = b\n",
      "[*a] = b\n",
      "(*a,) = b\n",
      "() = x\n",
      "[] = x\n",
      "a.b, c[d], (e, [f, *g]) = h\n",
      "(a) += 1\n",
      "((a)) += 1\n",
      "a[*b] = 1\n",
      "a = b = yield\n",
      "x = *a\n",
      "x = yield a, b\n",
      "(x) = 1\n",
      "x: int\n",
      "(a.b): int = 1\n",
      "x: int = *a, b\n",
      "x[0]: list[int] = yield\n",
      "del (a), [b], c.d, e[1:2], (f, [g])\n",
      "del ()\n",
      "del a,\n",
      // calls and arguments
      "f(x for x in y)\n",
      "f(*a, b, *c, d=1, *e, **f, g=2, **h)\n",
      "f(*a or b)\n",
      "f(a := 1, b=2)\n",
      "f(match=1, case=2, type=3, _=4, print=5)\n",
      "print >>f, x\n",
      "f(a)(b)[c].d\n",
      "f(**a, b=1)\n",
      // expressions
      "a if b else c if d else e\n",
      "lambda: (yield)\n",
      "x = lambda a, /, b=1, *c, d, e=2, **f: 0\n",
      "x = lambda *, k: k\n",
      "a not in b is not c < d\n",
      "-a ** -b ** ~c\n",
      "x = [*a, *b]\n",
      "x = {**a, 'b': c, **d}\n",
      "x = {*a, b}\n",
      "(x := 1)\n",
      "a[x := 1]\n",
      "a[x := 1, b]\n",
      "a[1:2, ::3]\n",
      "a[:, None, ...]\n",
      "a[*b]\n",
      "a[b, *c]\n",
      "x = [y := f(x) for x in z if (w := x)]\n",
      "x = [a async for a in b]\n",
      "for (x in y).a in z: pass\n",
      "for x, in y: pass\n",
      "for *a in b: pass\n",
      "for x in *a, *b: pass\n",
      "return *a, b\n",
      "await x\n",
      "1 .real\n",
      "x = 1 if 2 else lambda: 3\n",
      "x = not not a\n",
      "x = ...\n",
      // strings
      "x = 'a' \"b\" f'{c}' '''d'''\n",
      "x = b'a' rb'b'\n",
      "x = t'{a}' t'b'\n",
      "f'{x=!r:>{width}}'\n",
      "f'{x!s:{a}.{b}}'\n",
      "f'{*a, b}'\n",
      "f'{yield}'\n",
      "f'{ {\"a\": 1}[\"a\"] }'\n",
      "f'{(lambda x: x)(1)}'\n",
      "f'{a:=10}'\n",
      "f'{a:}'\n",
      "f'{f\"{a}\"}'\n",
      // definitions
      "def f(a, b=1, /, c=2, *d, e, f=3, **g): pass\n",
      "def f(a, /,): pass\n",
      "def f(**k, ): pass\n",
      "def f(*args: *Ts): pass\n",
      "def f(a, *, b=1, c): pass\n",
      "def f[T: int, *Ts, **P](x: T) -> T: pass\n",
      "class C[T = int, *Ts = *tuple[int]]: pass\n",
      "class C[T=int, U]: pass\n",
      "def f(a, a): pass\n",
      "type X[T] = list[T]\n",
      "type = 3\n",
      "type(x)\n",
      "type.x = 1\n",
      "@a.b(c)[d] + e\n@x := y\n@lambda f: f\ndef f(): pass\n",
      "@(yield)\nclass C: pass\n",
      "class C(A, *b, metaclass=M, **kw): pass\n",
      "async def f():\n  await x\n  yield\n",
      // statements the compiler, not the parser, rejects
      "return\n",
      "yield x\n",
      "break\n",
      "nonlocal x\n",
      "def f(): from a import *\n",
      "from __future__ import braces\n",
      "f(a=1, a=2)\n",
      "__debug__ = 1\n",
      "*a\n",
      "try:\n  pass\nexcept:\n  pass\nexcept E:\n  pass\n",
      // try forms
      "try:\n  pass\nexcept* (A, B) as e:\n  pass\nexcept* C:\n  pass\n",
      "try:\n  pass\nexcept A, B:\n  pass\n",
      "try:\n  pass\nexcept A, B,:\n  pass\n",
      "try:\n  pass\nfinally:\n  pass\n",
      // patterns
      "match x:\n case -1 | 1.5 | -1-2j | 1+2j | 'a' 'b' | None | True: pass\n",
      "match x:\n case {'a': 1, a.b: [c, *_], **rest}: pass\n",
      "match x:\n case Point(0, y=0,) | a.b(c.d(e=f)) as z if z > 0: pass\n",
      "match x:\n case (a) | () | (a,) | [*a] | _ as b: pass\n",
      "match x:\n case [*a, *b]: pass\n",
      "match x:\n case a, *b,: pass\n",
      "match x:\n case f'x': pass\n",
      "match x:\n case _: pass\n case case: pass\n",
      // layout
      "x = 1; y = 2;\n",
      "if x: pass; pass\n",
      "if x:\n\n  # c\n  pass\n",
      "x = (\n 1 +\n 2)\n",
      "x = 1 + \\\n  2\n",
      "import os",
      "",
      "\xef\xbb\xbfimport os\n",
      "# only a comment\n",
      "x = 1\r\ny = 2\r\n",
  };
  for (const char* source : valid) {
    auto module = parse_module(source);
    // The message, and with it error(), is evaluated only when has_value() is false.
    EXPECT_TRUE(module.has_value()) << source << "\n-> " << module.error().message;
  }
}

// Only failure is checked here, not the message. Messages and spans are pinned down in
// ErrorNamesTheOffendingTokens and the depth tests.
TEST(ParseModule, RejectsInvalidPython) {
  const char* invalid[] = {
      // Python 2
      "print 'x'\n",
      "print x\n",
      "exec code\n",
      "exec 'x' in ns\n",
      "raise E, v\n",
      "def f((a, b)): pass\n",
      "lambda (a): 0\n",
      "a <> b\n",
      "x = `a`\n",
      "x = 0777\n",
      "x = 10L\n",
      "x = ur'a'\n",
      // targets
      "f() = 1\n",
      "a + 1 = 2\n",
      "(a, f()) = x\n",
      "[a, 1] = x\n",
      "None = 1\n",
      "True = 1\n",
      "... = 1\n",
      "'a' = 1\n",
      "a < b = 1\n",
      "-a = 1\n",
      "await a = 1\n",
      "a if b else c = 1\n",
      "x = yield = 1\n",
      "(yield) = 1\n",
      "[x for x in y] = 1\n",
      "{a} = 1\n",
      "(*a) = b\n",
      "lambda: 1 = 1\n",
      "x = a if b else c = 1\n",
      "a, b += 1\n",
      "[a] += 1\n",
      "a() += 1\n",
      "*a += 1\n",
      "(a, b): int\n",
      "[a]: int\n",
      "*a: int\n",
      "f(): int\n",
      "a: int, b\n",
      "x: *a\n",
      "x: int = 1 = 2\n",
      "del f()\n",
      "del a + b\n",
      "del *a\n",
      "del (a, *b)\n",
      "del\n",
      "del a = 1\n",
      "for f() in y: pass\n",
      "for (x in y) in z: pass\n",
      "[x for (a in b) in c]\n",
      "[x for f() in y]\n",
      "for in b: pass\n",
      // walrus
      "x := 1\n",
      "x = y := 1\n",
      "(a := b := c)\n",
      "(a.b := 1)\n",
      "((a) := 1)\n",
      "[x for x in y if a := b]\n",
      "assert x := 1\n",
      "a[x := 1: 2]\n",
      "{x := 1: 2}\n",
      "def f(x := 1): pass\n",
      "lambda: x := 1\n",
      "f(a := 1 = 2)\n",
      // calls
      "f(x for x in y, 1)\n",
      "f(1, x for x in y)\n",
      "f(x for x in y,)\n",
      "class C(x for x in y): pass\n",
      "f(**a, *b)\n",
      "f(a=1, b)\n",
      "f(**a, b)\n",
      "f(a.b=1)\n",
      "f((a)=1)\n",
      "f(True=1)\n",
      "f(yield)\n",
      "f(,)\n",
      "f(a,,)\n",
      "f(*)\n",
      "f(a b)\n",
      "f(a=b=1)\n",
      // displays and comprehensions
      "[*a or b]\n",
      "{**a for a in b}\n",
      "[*a for a in b]\n",
      "(*a for a in b)\n",
      "{a: *b}\n",
      "{*a: b}\n",
      "{a, b: c}\n",
      "{a: b, c}\n",
      "[1,, 2]\n",
      "(,)\n",
      "{,}\n",
      "[x for x in lambda: y]\n",
      "[x for x in a if lambda: y]\n",
      "[x for x in y, z]\n",
      "a[]\n",
      "a[b for b in c, d]\n",
      "(yield from)\n",
      // operators
      "a not b\n",
      "a is not not b\n",
      "a in not b\n",
      "await await a\n",
      "a if b\n",
      "x = 1 +\n",
      "x = 1 2\n",
      "a.None\n",
      "a.1\n",
      // parameters
      "def f(*, **k): pass\n",
      "def f(*): pass\n",
      "def f(*,): pass\n",
      "def f(/): pass\n",
      "def f(a=1, b): pass\n",
      "def f(a=1, /, b): pass\n",
      "def f(*a, *b): pass\n",
      "def f(**a, b): pass\n",
      "def f(*a=1): pass\n",
      "def f(**a=1): pass\n",
      "def f(a, /, b, /): pass\n",
      "def f(*, a, /): pass\n",
      "def f(x: *Ts): pass\n",
      "lambda *: 0\n",
      "lambda a=1, b: 0\n",
      "lambda x: int: 1\n",
      "def f[](): pass\n",
      "class C[*Ts: int]: pass\n",
      "def async(): pass\n",
      "async = 1\n",
      "async x = 1\n",
      // statements
      "if a: pass\nelse: pass\nelse: pass\n",
      "if a: pass\nelif: pass\n",
      "if a:\npass\n",
      "if x: if y: pass\n",
      "try:\n  pass\n",
      "try:\n  pass\nelse:\n  pass\n",
      "try:\n  pass\nexcept E: pass\nexcept* F: pass\n",
      "try:\n  pass\nexcept*: pass\n",
      "try:\n  pass\nexcept A, B as e:\n  pass\n",
      "try:\n  pass\nexcept A as e.f:\n  pass\n",
      "try:\n  pass\nexcept A:\n  pass\nfinally:\n  pass\nelse:\n  pass\n",
      "import a as b.c\n",
      "import .a\n",
      "import a,\n",
      "import (a)\n",
      "from a import b.c\n",
      "from a import ()\n",
      "from a import (*)\n",
      "from a import *, b\n",
      "from a import b,\n",
      "from import a\n",
      "from a import\n",
      "from a import * as b\n",
      "global a.b\n",
      "assert\n",
      "assert a, b, c\n",
      "raise from F\n",
      "raise E from\n",
      "return yield\n",
      "@a\nx = 1\n",
      "@*a\ndef f(): pass\n",
      "@\ndef f(): pass\n",
      "class C\n  pass\n",
      "type X\n",
      "type X = yield\n",
      "x = 1\n  y = 2\n",
      "  x = 1\n",
      ";\n",
      "a = 1;; b = 2\n",
      // strings
      "x = b'a' 'b'\n",
      "x = b'a' f'b'\n",
      "x = t'a' 'b'\n",
      "x = 'a' t'b'\n",
      "x = t'a' b'b'\n",
      "f'{x!z}'\n",
      "f'{x! r}'\n",
      "f'{}'\n",
      "f'{!r}'\n",
      "f'{x!r=}'\n",
      "f'{lambda x: x}'\n",
      "f'{a for a in b}'\n",
      "f'{a b}'\n",
      // patterns
      "match x:\n case 1 + 2: pass\n",
      "match x:\n case 1j + 2j: pass\n",
      "match x:\n case a(b=1, 2): pass\n",
      "match x:\n case {**r, 'a': 1}: pass\n",
      "match x:\n case x as _: pass\n",
      "match x:\n case {1: a, **_}: pass\n",
      "match x:\n case -a: pass\n",
      "match x:\n case *a: pass\n",
      "match x:\n case (*a): pass\n",
      "match x:\n case {a: 1}: pass\n",
      "match x:\n case a.b as c.d: pass\n",
      "match x:\n case C(,): pass\n",
      "match x:\n case a as b as c: pass\n",
      "match *x:\n case 1: pass\n",
  };
  // Any of these accepted is a failure, and the streamed source names which one.
  for (const char* source : invalid) {
    EXPECT_FALSE(parse_module(source).has_value()) << source;
  }
}

// CPython's parser reads `(a)` as the whole target of an annotation before
// it tries `(a).b`, so a parenthesised name, attribute or subscript cannot
// begin a longer annotated target.
TEST(ParseModule, AnnotationTargetsWithAParenthesisedPrimary) {
  // These parse because the parenthesised part is the whole target, because the parenthesised
  // thing is not a plain name, attribute or subscript (a list, tuple, walrus, yield, generator,
  // call or literal), or because the statement is an assignment, del or for rather than an
  // annotation.
  for (const char* source :
       {"(a.b): int\n", "((a).b): int\n", "(((a))): int\n", "((a)[0]): int\n", "[e][0]: int\n",
        "(e,)[0]: int\n", "(*a,)[0]: int\n", "(a:=1)[0]: int\n", "(yield)[0]: int\n",
        "(a for b in c)[0]: int\n", "(a.b(c)).d: int\n", "(1).b: int\n", "(a).b = 1\n",
        "(a)[0] += 1\n", "del (a).b\n", "for (a)[0] in b: pass\n", "match(x).y: int\n"}) {
    EXPECT_TRUE(parse_module(source).has_value()) << source;
  }
  // Each puts a parenthesised name, attribute, subscript or call before further trailers in an
  // annotation. The parse must fail with exactly this message, not a generic one.
  for (const char* source : {"(a)[0]: int\n", "(a).b: int\n", "((a)).b: int\n", "((a).b).c: int\n",
                             "(f().b).c: int\n", "(a)(b).c: int\n", "(a)[0][1]: int\n",
                             "(match)[0]: int\n", "(a) [0]: int = 5\n", "([a][0]).b: int\n"}) {
    // ASSERT_FALSE stops the test before error() is read on a result that has a value.
    auto module = parse_module(source);
    ASSERT_FALSE(module.has_value()) << source;
    EXPECT_EQ(module.error().message, "illegal target for annotation") << source;
  }
}

// `_` is the wildcard wherever a pattern starts, so it begins no value or
// class pattern, and right after positional patterns not even `_=`.
TEST(ParseModule, WildcardBeginsNoLongerPattern) {
  // Accepted: _ on its own, as an alternative, as a capture target, inside brackets, as a later
  // attribute part, and as a keyword name when no positional pattern comes just before it.
  for (const char* pattern :
       {"_ | b", "b | _", "_ as y", "(_)", "[*_, _]", "_, _", "x._", "a._.b", "C._()", "{_.x: 1}",
        "C(_=1)", "C(_=1, _=2)", "C(a, b=1, _=2)", "C(a, _)", "C(_, a)", "C(a, _ as b)"}) {
    // Each pattern becomes the single case of a match on x with a pass body.
    const std::string source = std::string("match x:\n case ") + pattern + ": pass\n";
    EXPECT_TRUE(parse_module(source).has_value()) << pattern;
  }
  // Rejected: _ followed by an attribute, call or subscript (even after a space), such a pattern
  // nested anywhere, and _= right after a positional pattern, with or without spaces around '='.
  for (const char* pattern :
       {"_.x", "_()", "_.C()", "_[0]", "_ .x", "_.x | b", "_.x as y", "[_.x]", "{'a': _.x}",
        "(_).x", "C(_.x)", "C(_(), 1)", "C(a, _=1)", "C(_, _=1)", "C(a, _ = 1)"}) {
    const std::string source = std::string("match x:\n case ") + pattern + ": pass\n";
    EXPECT_FALSE(parse_module(source).has_value()) << pattern;
  }
}

// The text of a `{x=}` field is decoded as a literal part of the enclosing
// string, unless that string is raw, in CPython 3.13; the text of fields
// nested in a format spec is not.
TEST(ParseModule, DebugFieldTextIsDecodedLikeTheString) {
  // These pass because the enclosing string is raw, the field has no '=', every escape in the
  // debug text decodes, or the undecodable escape lies outside the text as the comments below
  // define it.
  for (const char* source :
       {R"(f'{r"\x"}')", R"(rf'{r"\x"=}')", R"(Rf'{b"\N{x}"=}')", R"(f'{b"\U0010FFFF"=}')",
        R"(f'{b"\N{EM DASH}" = }')", R"(f'{b"\777\q"=}')", R"(f'{r"\\x"=}')", R"(f'{x:{r"\x"=}}')",
        R"(f'{rf"{r"\x"=}"}')",
        // A comment is cut out of the text up to its line end, quotes or not.
        R"(f'{r"#\x"=}')", "f'''{x # \\x\n=}'''", "f'''{x # \\N{xx}\n=}'''",
        // The text ends at the first '!' outside brackets, a `!=` one too,
        // and once a bare '=' is seen, at a ':' or '!' inside one bracket.
        R"(f'{a!=b"\N{x}"=}')", R"(f'{a if b!=c else b"\N{x}"=}')",
        R"(f'{(lambda p=1:b"\N{x}")=}')", R"(f'{f(p=1)[:b"\N{x}"]=}')",
        R"(f'{f(p=1) or {1:b"\N{x}"}=}')", R"(f'{ {a: (lambda p=1: 1)}[b"\N{x}"]=}')"}) {
    EXPECT_TRUE(parse_module(source).has_value()) << source;
  }
  // Each holds an escape in debug text that does not decode: from a non-raw f-string, from a
  // t-string, with a conversion or spec after the '=', or inside a nested field. The last three
  // show a brace reopening the text after a bare '='.
  for (const char* source :
       {R"(f'{r"\x"=}')", R"(f'{b"\N{x}"=}')", R"(f'{r"\x"=!r}')", R"(f'{r"\x"=:>10}')",
        R"(f'{r"\x" = }')", R"(f'{b"\u12"=}')", R"(f'{b"\U00110000"=}')", R"(f'{b"\N{a.b}"=}')",
        R"(f'{b"\N"=}')", R"(f'{f"{r"\x"=}"}')", R"(rf'{f"{r"\x"=}"}')", "f'''{r\"\\x\" # c\n=}'''",
        R"(t'{r"\x"=}')", R"(f'{(a!=b"\N{x}")=}')", R"(f'{[a!=1, b"\N{x}"]=}')",
        R"(f'{b"\N{x}"!=a=}')", R"(f'{(lambda:b"\N{x}")=}')", R"(f'{(a:=b"\N{x}")=}')",
        R"(f'{x[(p:=1):b"\N{x}"]=}')", R"(f'{f(p=1, q=b"\N{x}")=}')",
        // A '{' inside one bracket after a bare '=' starts the text again.
        R"(f'{f(p=1) or {b"\N{x}"}=}')", R"(f'{(f(p=1), {b"\N{x}"})=}')",
        R"(f'{f(q={b"\N{x}"}, p=2)=}')"}) {
    EXPECT_FALSE(parse_module(source).has_value()) << source;
  }
}

// A line end in a single-quoted format specifier ends it; braces after it
// are read as code and taken as a nested field, conversion and all.
TEST(ParseModule, FieldAfterALineEndInAFormatSpecifier) {
  // After the line end the spec is over, so {y!r} is parsed as code. The nested field may then
  // carry its own conversion, spec and '=', and a lambda's colon inside it is a plain one.
  for (const char* source :
       {"f'{x:\n{y!r}}'", "f'{a:\n{()!s}}'", "f'{x:\n{y!r:\n}}'",
        // Its colons are plain ones, so a lambda is fine.
        "f'{x:\n{lambda:x}}'", "f'{x:\n{y}{lambda:1}}'", "f'{x:\n{y:{lambda:1}}}'",
        "f'{x:\n{y:{z!r}}}'", "f'{x:\n{y}{z!a}}'", "f'{x:\n{y=!r}}'", "f'{x:\n\n{y!r}}'"}) {
    EXPECT_TRUE(parse_module(source).has_value()) << source;
  }
  // Each differs from an accepted form by text after the nested field, a spec or '=' the field
  // cannot take, the nested field written with no line end before it, or triple quotes. Inside
  // triple quotes a line end does not end the spec.
  for (const char* source :
       {"f'{x:\n{y!r}z}'", "f'{x:\n{y!r:abc}}'", "f'{x:\n{y!r=}}'", "f'{x:{lambda:1}}'",
        "f'''{x:\n{lambda:x}}'''", "f'{ {y!r} }'", "f'{x:{y!r}\n}'", "f'{x:\n{{y!r}}}'"}) {
    EXPECT_FALSE(parse_module(source).has_value()) << source;
  }
}

// Outside brackets a replacement field's colon starts the format spec, so a
// lambda there can never be completed.
TEST(ParseModule, LambdaInAReplacementFieldNeedsBrackets) {
  // A lambda inside parentheses, brackets, braces or call arguments keeps its colon from starting
  // a spec, even when it sits within a format spec or beside a nested f-string.
  for (const char* source :
       {"f'{(lambda:{1})}'", "f'{x:{(lambda:1)}}'", "f'{[lambda:1]}'", "f'{f(lambda:1)}'",
        "f'{a[lambda:1]}'", "f'{ {lambda:1} }'", R"(f'{(f"{1}", lambda:1)}')"}) {
    EXPECT_TRUE(parse_module(source).has_value()) << source;
  }
  // A bare lambda at the top of a field fails, also after a comma, a conditional or yield, inside
  // a nested f-string, inside a spec, or in a t-string.
  for (const char* source :
       {"f'{lambda:{1}}'", "f'{ lambda x:{}}'", "f'{lambda:1}'", "f'{x:{lambda:{1}}}'",
        "f'{3, lambda:{1}}'", "f'{a if b else lambda:{1}}'", "f'{yield lambda:{1}}'",
        R"(f'{f"{lambda:1}"}')", "t'{lambda:{1}}'"}) {
    EXPECT_FALSE(parse_module(source).has_value()) << source;
  }
}

// start and end are byte offsets of the offending token span. In "x = (1 2)" the '2' runs from 7
// to 8.
TEST(ParseModule, ErrorNamesTheOffendingTokens) {
  auto error = parse_module("x = (1 2)\n").error();
  EXPECT_EQ(error.message, "invalid syntax");
  EXPECT_EQ(error.start, 7u);
  EXPECT_EQ(error.end, 8u);

  error = parse_module("import os\nf(x for x in y, 1)\n").error();
  EXPECT_EQ(error.message, "Generator expression must be parenthesized");
  // 12 is the generator's first token: 10 bytes of "import os\n", then "f(".
  EXPECT_EQ(error.start, 12u);

  error = parse_module("print 'hello'\n").error();
  EXPECT_EQ(error.message, "Missing parentheses in call to 'print'. Did you mean print(...)?");
  EXPECT_EQ(error.start, 0u);
  // The span 0 to 5 covers the word print, not the string after it.
  EXPECT_EQ(error.end, 5u);

  error = parse_module("if x:\nimport os\n").error();
  EXPECT_EQ(error.message, "expected an indented block");

  error = parse_module("a, b += 1\n").error();
  EXPECT_EQ(error.message, "illegal expression for augmented assignment");
  EXPECT_EQ(error.start, 0u);
  // The span 0 to 4 covers the whole target tuple "a, b".
  EXPECT_EQ(error.end, 4u);
}

// The first error wins, also when it is a lexical one met while a `match`
// or `with` header was read speculatively and then read again.
TEST(ParseModule, LexicalErrorsSurviveRewinding) {
  // The cases are an unterminated string inside a speculatively read match header, a '$' inside a
  // with header, and a '$' on a line of its own. Only a non-empty message is required.
  for (const char* source : {"match (x, 'abc\n", "with (a, $):\n  pass\n", "x = 1\n$\n"}) {
    auto module = parse_module(source);
    ASSERT_FALSE(module.has_value()) << source;
    EXPECT_NE(module.error().message, "") << source;
  }
  // A syntax error before the lexical one is reported first.
  auto error = parse_module("x = = 1\ny = 'abc\n").error();
  // The second '=' at byte 4 (x, space, '=', space) is reported, even though the unterminated
  // string comes later.
  EXPECT_EQ(error.start, 4u);
}

// Nesting CPython accepts is accepted; deeper nesting is an error, never a
// stack overflow.
TEST(ParseModule, DeepNestingUpToCPythonsLimits) {
  struct Case {
    std::string source;
    bool valid;
  };
  // Each case names a source and whether it must parse, and the pairs straddle a limit. For
  // example, 199 nested parentheses pass and 201 fail. A 200000-element list and 10000 decorators
  // stay valid, so width and many siblings do not count as depth.
  const Case cases[] = {
      {repeat("(", 199) + "x" + repeat(")", 199) + "\n", true},
      {repeat("(", 201) + "x" + repeat(")", 201) + "\n", false},
      {repeat("[x for x in ", 199) + "y" + repeat("]", 199) + "\n", true},
      {"match x:\n case " + repeat("[", 199) + repeat("]", 199) + ": pass\n", true},
      {repeat("f'{", 148) + "1" + repeat("}'", 148) + "\n", true},
      {repeat("f'{", 150) + "1" + repeat("}'", 150) + "\n", false},
      {repeat("lambda a=", 746) + "1" + repeat(": 1", 746) + "\n", true},
      {repeat("lambda a=", 760) + "1" + repeat(": 1", 760) + "\n", false},
      {repeat("lambda: ", 2984) + "1\n", true},
      {repeat("lambda: ", 3100) + "1\n", false},
      {repeat("not ", 5968) + "1\n", true},
      {repeat("not ", 6100) + "1\n", false},
      {repeat("-", 5968) + "1\n", true},
      {"x = " + repeat("-", 10000) + "1\n", false},
      {repeat("2**", 2984) + "1\n", true},
      {repeat("2**", 3100) + "1\n", false},
      {repeat("1 if 1 else ", 5968) + "1\n", true},
      {repeat("1 if 1 else ", 6100) + "1\n", false},
      {"if a: pass\n" + repeat("elif b: pass\n", 5965), true},
      {"if a: pass\n" + repeat("elif b: pass\n", 6100), false},
      // Syntax trees as deep as CPython converts: module, statement, then
      // the expression's nodes.
      {"1" + repeat("+1", 9994) + "\n", true},
      {"1" + repeat("+1", 9995) + "\n", false},
      {"a" + repeat(".b", 9994) + "\n", true},
      {"f" + repeat("()", 9995) + "\n", false},
      {"x = -a" + repeat(".b", 5000) + repeat("+1", 4993) + "\n", true},
      {"x = -a" + repeat(".b", 5000) + repeat("+1", 4994) + "\n", false},
      {"if 1:\n if 1:\n  x = 1" + repeat("+1", 9992) + "\n", true},
      {"if 1:\n if 1:\n  x = 1" + repeat("+1", 9993) + "\n", false},
      {"x = [" + repeat("1,", 200000) + "]\n", true},
      {repeat("@d\n", 10000) + "def f(): pass\n", true},
  };
  for (const Case& c : cases) {
    // Only the first 40 bytes of these very long sources go into a failure message.
    EXPECT_EQ(parse_module(c.source).has_value(), c.valid) << c.source.substr(0, 40);
  }
}

// Gives "a" followed by n ".b", i.e. n attribute accesses; chain(2) is "a.b.b".
std::string chain(int n) { return "a" + repeat(".b", n); }

// A source of size n, accepted up to `last` and failing with a depth error
// one further.
struct DepthLimit {
  // The tables use capture-less lambdas, which convert to this plain function pointer.
  std::string (*source)(int n);
  int last;
};

// For each limit, the source at last must parse and the source at last+1 must fail with exactly
// message. ASSERT_FALSE ends the test before error() is read on a result that has a value.
void expect_depth_limits(std::span<const DepthLimit> limits, std::string_view message) {
  for (const DepthLimit& limit : limits) {
    const std::string accepted = limit.source(limit.last);
    auto module = parse_module(accepted);
    // The streamed message, error() included, is evaluated only when the parse has failed.
    EXPECT_TRUE(module.has_value()) << accepted.substr(0, 60) << "\n-> " << module.error().message;
    const std::string rejected = limit.source(limit.last + 1);
    module = parse_module(rejected);
    ASSERT_FALSE(module.has_value()) << rejected.substr(0, 60);
    EXPECT_EQ(module.error().message, message) << rejected.substr(0, 60);
  }
}

// CPython counts every node of the tree it converts, the wrappers of
// fields, arguments, handlers, cases and patterns included. Each source
// holds an attribute chain `a.b.b...` of n attributes and is accepted at
// the last n CPython 3.13 accepts and rejected one further.
TEST(ParseModule, TreeDepthCountsEveryNodeAsCPythonDoes) {
  // Each last, set against the bare chain's 9994, gives the levels its construct adds.
  // "f'{chain!r}'" at 9992 adds two. 50 elifs and an else at 9943 add 51: one for the if and one
  // for each elif nested under it.
  const DepthLimit limits[] = {
      {[](int n) { return chain(n) + "\n"; }, 9994},
      {[](int n) { return "f'{" + chain(n) + "!r}'\n"; }, 9992},
      {[](int n) { return "f'{x:{" + chain(n) + "}}'\n"; }, 9990},
      {[](int n) { return "f'{f\"{" + chain(n) + "}\"}'\n"; }, 9990},
      // A literal part is a node; a spec is one even when empty.
      {[](int n) { return "f'ab'" + repeat(".b", n) + "\n"; }, 9993},
      {[](int n) { return "f''" + repeat(".b", n) + "\n"; }, 9994},
      {[](int n) { return "f'{x:}'" + repeat(".b", n) + "\n"; }, 9992},
      {[](int n) { return "{**" + chain(n) + "}\n"; }, 9993},
      {[](int n) { return "{x: 1 for x in " + chain(n) + "}\n"; }, 9992},
      {[](int n) { return "f(x for x in " + chain(n) + ")\n"; }, 9991},
      {[](int n) { return "f(k=[x for x in " + chain(n) + "])\n"; }, 9990},
      {[](int n) { return "f(*a, **" + chain(n) + ")\n"; }, 9992},
      {[](int n) { return "x[*" + chain(n) + "]\n"; }, 9991},
      {[](int n) { return "x[::" + chain(n) + "]\n"; }, 9992},
      {[](int n) { return chain(n) + " ** 2\n"; }, 9993},
      {[](int n) { return "a if b else c if " + chain(n) + " else d\n"; }, 9992},
      {[](int n) { return "lambda x: lambda y=" + chain(n) + ": 0\n"; }, 9991},
      {[](int n) { return "def f():\n yield a, " + chain(n) + "\n"; }, 9991},
      {[](int n) { return "[x for a, *" + chain(n) + " in y]\n"; }, 9990},
      // del's targets are a list, not a tuple.
      {[](int n) { return "del a, " + chain(n) + "\n"; }, 9994},
      {[](int n) { return "def f(*a: *" + chain(n) + "): pass\n"; }, 9991},
      {[](int n) { return "class A:\n def f(self, x=" + chain(n) + "): pass\n"; }, 9992},
      {[](int n) { return "class A(**" + chain(n) + "): pass\n"; }, 9993},
      {[](int n) { return "type X[T: " + chain(n) + "] = 1\n"; }, 9993},
      {[](int n) { return "with a, " + chain(n) + " as b: pass\n"; }, 9993},
      {[](int n) { return "with (a, " + chain(n) + "): pass\n"; }, 9993},
      {[](int n) { return "try: pass\nexcept a: pass\nexcept b:\n " + chain(n) + "\n"; }, 9992},
      {[](int n) { return "if x: pass\n" + repeat("elif y: pass\n", 50) + "else: " + chain(n); },
       9943},
      {[](int n) { return "match a, " + chain(n) + ":\n case 1: pass\n"; }, 9993},
      {[](int n) { return "match x:\n case 1 if " + chain(n) + ": pass\n"; }, 9993},
      {[](int n) { return "match x:\n case " + chain(n) + "(): pass\n"; }, 9992},
      {[](int n) { return "match x:\n case [1, {" + chain(n) + ": y}]: pass\n"; }, 9991},
      {[](int n) { return "match x:\n case X(k=" + chain(n) + " | 1): pass\n"; }, 9990},
  };
  // Every limit in this table fails with CPython's tree-conversion message, not the parser-stack
  // one.
  expect_depth_limits(limits, "maximum recursion depth exceeded during ast construction");
}

// CPython's parser gives up when its rule calls nest 6000 deep, counting
// the rules enclosing an expression; we stop at the same place in everyday
// statements. Each source is accepted at the last `n` CPython 3.13 accepts
// and rejected one further.
TEST(ParseModule, StackDepthStopsWhereCPythonsDoes) {
  // Most limits are counted in prefix operators: "-x" stops at 5969 and "-1" one sooner. lambda:
  // and x** stop at 2984, about half, so each repetition costs two levels. Statement context moves
  // the limit, e.g. "y = -…x" at 5967 is two below a bare expression. With brackets, "(a<" stops
  // at 193 while "(a or " reaches 199, and two or three brackets per repetition bring the count
  // down to 99 and 65.
  const DepthLimit limits[] = {
      {[](int n) { return repeat("-", n) + "x\n"; }, 5969},
      {[](int n) { return repeat("-", n) + "1\n"; }, 5968},  // the atom's look-ahead
      // An empty call and a string still go down to rules of their own.
      {[](int n) { return repeat("-", n) + "f()\n"; }, 5944},
      {[](int n) { return repeat("not ", n) + "f()\n"; }, 5944},
      {[](int n) { return repeat("-", n) + "'s'\n"; }, 5965},
      {[](int n) { return repeat("-", n) + "f'x'\n"; }, 5962},
      {[](int n) { return repeat("-", n) + "'a' f'b'\n"; }, 5962},
      {[](int n) { return repeat("~", n) + "x\n"; }, 5969},
      {[](int n) { return repeat("not ", n) + "x\n"; }, 5969},
      {[](int n) { return repeat("lambda: ", n) + "x\n"; }, 2984},
      {[](int n) { return repeat("x**", n) + "x\n"; }, 2984},
      {[](int n) { return repeat("1 if 1 else ", n) + "x\n"; }, 5969},
      {[](int n) { return repeat("lambda a=", n) + "1" + repeat(": 1", n) + "\n"; }, 746},
      {[](int n) { return "def f():\n " + repeat("-", n) + "x\n"; }, 5962},
      {[](int n) { return "def f(): " + repeat("-", n) + "x\n"; }, 5965},
      {[](int n) { return "try: pass\nexcept:\n " + repeat("-", n) + "x\n"; }, 5961},
      {[](int n) { return "match x:\n case 1:\n  " + repeat("-", n) + "x\n"; }, 5961},
      {[](int n) { return "if a: pass\n" + repeat("elif b: pass\n", n); }, 5965},
      {[](int n) { return "def f():\n if a: pass\n" + repeat(" elif b: pass\n", n); }, 5958},
      {[](int n) { return "if a: pass\n" + repeat("elif b: a = 1\n", n); }, 5963},
      {[](int n) { return "if " + repeat("-", n) + "x: pass\n"; }, 5970},
      {[](int n) { return "return " + repeat("-", n) + "x\n"; }, 5968},
      {[](int n) { return "y = " + repeat("-", n) + "x\n"; }, 5967},
      {[](int n) { return "pass; " + repeat("-", n) + "x\n"; }, 5967},
      {[](int n) { return "a, " + repeat("-", n) + "x\n"; }, 5967},
      {[](int n) { return "*" + repeat("-", n) + "x,\n"; }, 5974},
      {[](int n) { return "@" + repeat("-", n) + "x\ndef f(): pass\n"; }, 5967},
      {[](int n) { return "def f(a=" + repeat("-", n) + "x): pass\n"; }, 5964},
      {[](int n) { return "lambda a=" + repeat("-", n) + "x: 1\n"; }, 5961},
      {[](int n) { return "with (" + repeat("-", n) + "x): pass\n"; }, 5969},
      // Read first as assignment targets, a statement's primaries stand
      // shallower than where the expression statement reads them.
      {[](int n) { return "f(" + repeat("-", n) + "x)\n"; }, 5964},
      {[](int n) { return "f(a=" + repeat("-", n) + "x)\n"; }, 5961},
      {[](int n) { return "a[" + repeat("-", n) + "x]\n"; }, 5964},
      {[](int n) { return "[" + repeat("-", n) + "x]\n"; }, 5959},
      {[](int n) { return "(" + repeat("-", n) + "x)\n"; }, 5960},
      {[](int n) { return "y = (" + repeat("-", n) + "x)\n"; }, 5957},
      {[](int n) { return "f'{" + repeat("-", n) + "x}'\n"; }, 5955},
      {[](int n) { return "[a for a in " + repeat("-", n) + "x]\n"; }, 5961},
      // Nested brackets, each holding a comparison or more.
      {[](int n) { return repeat("(a<", n) + "x" + repeat(")", n) + "\n"; }, 193},
      {[](int n) { return repeat("[a<", n) + "x" + repeat("]", n) + "\n"; }, 187},
      {[](int n) { return repeat("(a or ", n) + "x" + repeat(")", n) + "\n"; }, 199},
      {[](int n) { return repeat("2**(", n) + "x" + repeat(")", n) + "\n"; }, 198},
      {[](int n) { return repeat("(lambda: ", n) + "x" + repeat(")", n) + "\n"; }, 199},
      {[](int n) { return "y = " + repeat("(a<", n) + "x" + repeat(")", n) + "\n"; }, 193},
      {[](int n) { return repeat("{(a<", n) + "x" + repeat("): 1}", n) + "\n"; }, 99},
      {[](int n) { return repeat("[(a<{a<", n) + "x" + repeat("})]", n) + "\n"; }, 65},
  };
  // Every limit in this table fails with the parser's own depth message, not the tree-conversion
  // one.
  expect_depth_limits(limits, "too complex to parse");
}

}  // namespace
}  // namespace kelvon::python::syntax
