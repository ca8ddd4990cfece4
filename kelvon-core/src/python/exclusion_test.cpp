/*
 * Tests the exclusion layer built on GlobSet: exclusion of a path by itself or a leading part, the
 * empty and default matchers, how compile errors are reported, and the indexable-path and
 * skipped-or-excluded checks. Table-driven cases print the pattern and path when they fail.
 */
#include "python/exclusion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvon::python {
namespace {

// Fails the current test when the patterns do not compile, but still returns a default matcher,
// which matches nothing, so the remaining expectations run.
ExclusionMatcher build(const std::vector<std::string>& patterns) {
  auto matcher = build_exclusion_matcher(patterns);
  EXPECT_TRUE(matcher.has_value());
  return matcher ? std::move(*matcher) : ExclusionMatcher();
}

TEST(ExclusionMatcher, PathIsExcludedByItselfOrALeadingPart) {
  struct Case {
    const char* pattern;
    const char* path;
    bool excluded;
  };
  const Case cases[] = {
      {"build", "build/x.py", true},
      {"build", "build/sub/y.py", true},
      {"build", "builds/x.py", false},
      {"build", "src/build/x.py", false},
      {"**/build", "src/build/x.py", true},
      {"build/*.py", "build/x.py", true},
      {"build/*.py", "build/sub/y.py", false},
      {"*.py", "x.py", true},
      {"*.py", "pkg/x.py", false},
      {"**/*_pb2.py", "a/b/m_pb2.py", true},
      {"pkg/gen", "pkg/gen/deep/m.py", true},
      {"pkg/gen", "pkg/generated/m.py", false},
  };
  for (const Case& c : cases) {
    const ExclusionMatcher m = build({c.pattern});
    EXPECT_EQ(is_excluded_path(m, c.path), c.excluded) << c.pattern << " on " << c.path;
  }
}

TEST(ExclusionMatcher, EmptyPatternListExcludesNothing) {
  const ExclusionMatcher m = build({});
  EXPECT_FALSE(matches_exclusion_text(m, ""));
  EXPECT_FALSE(is_excluded_path(m, "build/x.py"));
  // A default-built matcher has no compiled set and behaves like an empty pattern list.
  EXPECT_FALSE(is_excluded_path(ExclusionMatcher(), "x.py"));
}

TEST(ExclusionMatcher, InvalidPatternIsNamedInTheError) {
  // The first pattern compiles, so the error names the second one by its text rather than by its
  // index.
  auto matcher = build_exclusion_matcher({"build", "[abc"});
  ASSERT_FALSE(matcher.has_value());
  EXPECT_EQ(matcher.error(),
            (ExclusionPatternError{"[abc", "unclosed character class; missing ']'"}));
  EXPECT_EQ(display_exclusion_pattern_error(matcher.error()),
            "invalid exclusion pattern `[abc`: unclosed character class; missing ']'");
}

TEST(ExclusionMatcher, OversizedSetIsNamedAsTheSet) {
  std::string large = "[x]";
  for (int i = 0; i < 12; ++i) large += "{a,b}";
  // No single copy is at fault, since each compiles alone; the glob layer reports no index, and
  // build_exclusion_matcher maps that to the placeholder.
  auto matcher = build_exclusion_matcher(std::vector<std::string>(20, large));
  ASSERT_FALSE(matcher.has_value());
  EXPECT_EQ(matcher.error().pattern, "<pattern set>");
}

TEST(ExclusionMatcher, IndexablePythonPaths) {
  const ExclusionMatcher m = build({"build"});
  struct Case {
    const char* path;
    bool indexable;
  };
  // Skipped names match whole components exactly and case-sensitively, so venvs and Venv pass
  // while tools/venv does not. The extension must be exactly "py" after a non-empty stem, so .py
  // and pkg/.py fail while ..py passes.
  const Case cases[] = {
      {"pkg/mod.py", true},
      {"venvs/x.py", true},
      {"Venv/x.py", true},
      {"./pkg/mod.py", true},
      {".venv/lib/x.py", false},
      {"tools/venv/x.py", false},
      {"a/__pycache__/x.py", false},
      {"build/x.py", false},
      {"x.PY", false},
      {"x.pyi", false},
      {".py", false},
      {"pkg/.py", false},
      {"..py", true},
      {"pkg", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_indexable_python_path(c.path, m), c.indexable) << c.path;
  }
}

// The last component counts too, and any extension: a folder is asked about.
TEST(ExclusionMatcher, SkippedOrExcludedLooksAtEveryComponent) {
  auto m = build_exclusion_matcher({"build/**", "vendor"});
  ASSERT_TRUE(m);
  const std::pair<const char*, bool> cases[] = {
      {"pkg", false},         {"pkg/venv", true},    {".tox", true},
      {"a/.git/b", true},     {"Venv", false},       {"vendor", true},
      {"vendor/lib/x", true}, {"build", false},      {"build/gen", true},
      {"venvs/x.py", false},  {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(is_skipped_or_excluded(path, *m), expected) << path;
  }
}

}  // namespace
}  // namespace kelvon::python
