/*
 * Tests GlobSet with a table of one-pattern cases covering each construct. It then checks
 * linear-time matching on a pattern with many stars, several patterns in one set, agreement
 * between shortcut and automaton matching, the empty set, error messages with their pattern index,
 * and both size bounds.
 */
#include "python/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvon::python {
namespace {

// Records the compiler's message when compiling fails and returns an empty set, so later
// expectations still run.
GlobSet compile(const std::vector<std::string>& patterns) {
  auto set = compile_glob_set(patterns);
  EXPECT_TRUE(set.has_value()) << (set ? "" : set.error().message);
  return set ? std::move(*set) : GlobSet();
}

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

const MatchCase kMatchCases[] = {
    // Literals match the whole text, case-sensitively.
    {"build", "build", true},
    {"build", "build/x.py", false},
    {"build", "Build", false},
    {"a/b", "a/b", true},
    {"a,b", "a,b", true},
    {"a\\b", "a\\b", true},

    // "*" and "?" stay inside one component; "*" may match nothing.
    {"*.py", "x.py", true},
    {"*.py", ".py", true},
    {"*.py", "a/x.py", false},
    {"*.py", "x.pyi", false},
    {"build/*.py", "build/x.py", true},
    {"build/*.py", "build/sub/y.py", false},
    {"a*b", "ab", true},
    {"a*b", "axxb", true},
    {"a*b", "a/b", false},
    {"?", "a", true},
    {"?", "\xC3\xA9", true},  // one character, two bytes
    {"?", "/", false},
    {"?", "", false},
    {"?", "ab", false},
    {"a?c", "a/c", false},

    // "**" as a whole component spans components.
    {"**/foo", "foo", true},
    {"**/foo", "a/b/foo", true},
    {"**/foo", "afoo", false},
    {"**/foo", "foo/a", false},
    {"**/*_pb2.py", "x_pb2.py", true},
    {"**/*_pb2.py", "a/b/x_pb2.py", true},
    {"**/*_pb2.py", "a/x_pb2.pyc", false},
    {"a/**", "a/x", true},
    {"a/**", "a/x/y", true},
    {"a/**", "a", false},
    {"a/**", "ab/x", false},
    {"a/**/b", "a/b", true},
    {"a/**/b", "a/x/y/b", true},
    {"a/**/b", "a/xb", false},
    {"a/**/b", "ab", false},
    {"**", "", true},
    {"**", "a/b/c", true},
    {"**/**", "a/b", true},
    {"**/a/**/b/*.py", "a/b/x.py", true},
    {"**/a/**/b/*.py", "z/a/y/b/x.py", true},
    {"**/a/**/b/*.py", "z/a/y/b/c/x.py", false},
    // Inside a component "**" is a plain "*".
    {"a**b", "axyb", true},
    {"a**b", "a/b", false},
    {"**.py", "x.py", true},
    {"**.py", "a/x.py", false},
    {"a/**b", "a/xb", true},
    {"a/**b", "a/x/b", false},

    // Classes: ranges, negation, a leading "]" is literal, never "/".
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[a-c]x", "bx", true},
    {"[a-c]x", "dx", false},
    {"[!a]", "b", true},
    {"[!a]", "a", false},
    {"[^a]", "b", true},
    {"[!a]", "/", false},
    {"x[/]y", "x/y", false},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[!]]", "a", true},
    {"[a-]", "-", true},
    {"[-a]", "-", true},
    {"[{]", "{", true},
    {"[\xC3\xA9]", "\xC3\xA9", true},
    {"[\xC3\xA0-\xC3\xAF]", "\xC3\xA9", true},

    // Alternatives, which may hold globs and "/".
    {"{build,dist}", "dist", true},
    {"{build,dist}", "bui", false},
    {"{build,dist}/**", "dist/a/b", true},
    {"**/*.{pyc,pyo}", "a/x.pyo", true},
    {"{a/b,c}", "a/b", true},
    {"x{,y}", "x", true},
    {"x{,y}", "xy", true},
    {"{**/a,b}/c", "z/a/c", true},
    {"{**/a,b}/c", "b/c", true},
    {"{[ab],c}d", "bd", true},
    {"*{*,x}/a", "q/r/a", true},  // one expansion is "**/a"
    {"*{*,x}/a", "qx/a", true},
};

TEST(GlobSet, MatchesCasesOfEveryConstruct) {
  for (const MatchCase& c : kMatchCases) {
    const GlobSet set = compile({c.pattern});
    EXPECT_EQ(set.matches(c.text), c.matches) << "pattern " << c.pattern << " text " << c.text;
  }
}

// A matcher that backtracks over each star would take exponential time.
TEST(GlobSet, StarsDoNotBacktrackExponentially) {
  // The automaton holds at most one copy of each state per character, so the work is bounded by
  // the state count times the 20,000 characters.
  const GlobSet set = compile({"*a*a*a*a*a*a*a*a*b"});
  const std::string text(20000, 'a');
  EXPECT_FALSE(set.matches(text));
  EXPECT_TRUE(set.matches(text + "b"));
}

TEST(GlobSet, ManyPatternsMatchAsOne) {
  // The first five patterns each fill a different shortcut list (literals, root suffixes, names,
  // any-suffixes, prefixes), and the class pattern goes through the automaton. Each yes text is
  // matched by a different pattern.
  const GlobSet set =
      compile({"build", "*.cfg", "**/gen", "**/*_pb2.py", "docs/**", "a/[xy]/*.py"});
  for (const char* yes :
       {"build", "setup.cfg", "gen", "x/y/gen", "p/q_pb2.py", "docs/a", "a/x/m.py"}) {
    EXPECT_TRUE(set.matches(yes)) << yes;
  }
  for (const char* no : {"builds", "x/setup.cfg", "gen/x", "docs", "a/z/m.py", ""}) {
    EXPECT_FALSE(set.matches(no)) << no;
  }
}

// Common shapes take shortcuts; a one-character class forces the same
// pattern through the general automaton, and both must agree.
TEST(GlobSet, ShortcutsAgreeWithTheAutomaton) {
  const std::pair<const char*, const char*> pairs[] = {
      {"build", "buil[d]"},
      {"a/b", "a/[b]"},
      {"*.py", "*.p[y]"},
      {"*.cfg", "*.cf[g]"},
      {"**/*_pb2.py", "**/*_pb2.p[y]"},
      {"**/foo", "**/fo[o]"},
      {"a/**", "[a]/**"},
      {"**", "{**}"},
  };
  // The texts cover each shape's edges: the empty text, "a/" for the prefix, "qfoo" against names,
  // and a two-byte character before ".py".
  const char* texts[] = {"",     "build",  "a",        "a/b",        "a/b/c",       "x.py",
                         ".py",  "a/x.py", "x_pb2.py", "q/x_pb2.py", "foo",         "q/foo",
                         "qfoo", "a/",     "ab/c",     "foo/x",      "\xC3\xA9.py", "py"};
  for (const auto& [fast, slow] : pairs) {
    const GlobSet a = compile({fast});
    const GlobSet b = compile({slow});
    for (const char* text : texts) {
      EXPECT_EQ(a.matches(text), b.matches(text)) << fast << " vs " << slow << " on " << text;
    }
  }
}

TEST(GlobSet, EmptySetMatchesNothing) {
  // compile({}) yields a program with no lists and no states, which run_automaton answers false;
  // GlobSet() has no program at all.
  EXPECT_FALSE(compile({}).matches(""));
  EXPECT_FALSE(compile({}).matches("a"));
  EXPECT_FALSE(GlobSet().matches("a"));
}

TEST(GlobSet, ErrorsNameTheFirstFailingPattern) {
  struct Case {
    std::vector<std::string> patterns;
    size_t index;
    const char* message;
  };
  // "[]" and "[!]" are unclosed because their first ']' is a member. "{a,{b}}" fails at the inner
  // '{'. In the last row only "[x" is reported, since compiling stops before "{y".
  const Case cases[] = {
      {{"[abc"}, 0, "unclosed character class; missing ']'"},
      {{"[]"}, 0, "unclosed character class; missing ']'"},
      {{"[!]"}, 0, "unclosed character class; missing ']'"},
      {{"{a,b"}, 0, "unclosed alternate group; missing '}'"},
      {{"{a,{b}}"}, 0, "nested alternate groups are not allowed"},
      {{"a}"}, 0, "unopened alternate group; missing '{'"},
      {{"[z-a]"}, 0, "invalid character range 'z-a'"},
      {{"ok", "[x", "{y"}, 1, "unclosed character class; missing ']'"},
  };
  for (const Case& c : cases) {
    auto set = compile_glob_set(c.patterns);
    ASSERT_FALSE(set.has_value()) << c.patterns.back();
    EXPECT_EQ(set.error(), (GlobSetError{c.index, c.message})) << c.patterns.back();
  }
}

TEST(GlobSet, BoundsWhatAlternativesMayExpandTo) {
  std::string explosive;
  // 2^17 = 131,072 expansions pass the 65,536 bound at the seventeenth group, which is checked
  // before any of it is built.
  for (int i = 0; i < 17; ++i) explosive += "{a,b}";
  auto one = compile_glob_set({"ok", explosive});
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().pattern, 1u);
  EXPECT_EQ(one.error().message, "pattern is too large once its alternatives are expanded");

  // Each of these compiles alone; together they pass the set's bound.
  std::string large = "[x]";
  for (int i = 0; i < 12; ++i) large += "{a,b}";
  // Each copy expands to 4,096 choices; each choice has a class and 12 characters, so 14 states.
  // That makes about 57,000 states per copy, and the bound of 2^20 is passed during the nineteenth
  // copy.
  auto many = compile_glob_set(std::vector<std::string>(20, large));
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error(), (GlobSetError{std::nullopt, "pattern set is too large"}));
}

}  // namespace
}  // namespace kelvon::python
