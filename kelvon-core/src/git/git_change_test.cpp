/*
 * Tests the pure change operations: extension and pyproject classification, rename splitting and
 * input order in partition_git_changes, the byte order of compare_git_changes, sorting with
 * deduplication, exclusion by patterns and skipped directory names, and the path a change removes.
 * Changes are built with the added, deleted, modified and renamed helpers. Table-driven cases
 * stream the path or case name into every failed expectation so the failing row shows.
 */
#include "git/git_change.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/git_change_values.h"

namespace kelvon::git {
namespace {

using testing::added;
using testing::deleted;
using testing::modified;
using testing::renamed;

// A rename with no old side, which the renamed helper cannot build. Partition keeps it, exclusion
// drops it, and removed_change_path gives nothing for it.
GitChange renamed_without_previous(std::string_view path) {
  return {std::filesystem::path(path), std::nullopt, GitChangeKind::Renamed};
}

// A pattern list that fails to build fails the test through EXPECT_TRUE but still returns an empty
// matcher, so the remaining expectations run.
python::ExclusionMatcher build(const std::vector<std::string>& patterns) {
  auto matcher = python::build_exclusion_matcher(patterns);
  EXPECT_TRUE(matcher.has_value());
  return matcher ? std::move(*matcher) : python::ExclusionMatcher();
}

TEST(PartitionGitChanges, ClassifiesByTheLastComponentsExtension) {
  struct Case {
    const char* path;
    bool python;
  };
  // ".hidden.py" and "..py" count because their last dot is not the name's first character; ".py"
  // and "pkg/.py" do not. "nested.py/" counts because the trailing slash ends no component, while
  // "a.py/b" is classed by "b". Case matters, so "a.PY" and "a.Py" are not Python.
  const Case cases[] = {
      {"a.py", true},     {"pkg/sub/a.py", true}, {".hidden.py", true}, {"..py", true},
      {"a.tar.py", true}, {"a.PY", false},        {"a.Py", false},      {".py", false},
      {"pkg/.py", false}, {"py", false},          {"a.pyi", false},     {"a.py.txt", false},
      {"a.", false},      {"nested.py/", true},   {"a.py/b", false},    {"notes.md", false},
  };
  for (const Case& c : cases) {
    // Each row is one modified change, so the configuration list must stay empty whatever the
    // path.
    auto [python_changes, configuration_changes] = partition_git_changes({modified(c.path)});
    EXPECT_EQ(python_changes.size(), c.python ? 1u : 0u) << c.path;
    EXPECT_TRUE(configuration_changes.empty()) << c.path;
  }
}

TEST(PartitionGitChanges, ConfigurationIsTheRootPyprojectOnly) {
  EXPECT_TRUE(is_pyproject_path("pyproject.toml"));
  // A trailing slash still leaves one component; the empty path has none.
  EXPECT_TRUE(is_pyproject_path("pyproject.toml/"));
  EXPECT_FALSE(is_pyproject_path("sub/pyproject.toml"));
  EXPECT_FALSE(is_pyproject_path("Pyproject.toml"));
  EXPECT_FALSE(is_pyproject_path("pyproject.toml/x"));
  EXPECT_FALSE(is_pyproject_path(""));

  auto [python_changes, configuration_changes] = partition_git_changes(
      {modified("sub/pyproject.toml"), modified("pyproject.toml"), deleted("a/pyproject.toml")});
  EXPECT_TRUE(python_changes.empty());
  EXPECT_EQ(configuration_changes, std::vector<GitChange>{modified("pyproject.toml")});
}

TEST(PartitionGitChanges, RenamesAcrossClassesSplit) {
  struct Case {
    const char* name;
    GitChange change;
    std::vector<GitChange> python;
    std::vector<GitChange> configuration;
  };
  // sub/pyproject.toml is Ignored, so moving it to the root splits into an addition of the
  // configuration alone, with no deletion.
  const std::vector<Case> cases = {
      {"python to python stays whole", renamed("a.py", "b.py"), {renamed("a.py", "b.py")}, {}},
      {"python to text is a deletion", renamed("a.py", "a.txt"), {deleted("a.py")}, {}},
      {"text to python is an addition", renamed("a.txt", "a.py"), {added("a.py")}, {}},
      {"text to the configuration",
       renamed("notes.txt", "pyproject.toml"),
       {},
       {added("pyproject.toml")}},
      {"configuration to python",
       renamed("pyproject.toml", "x.py"),
       {added("x.py")},
       {deleted("pyproject.toml")}},
      {"subfolder configuration to the root one",
       renamed("sub/pyproject.toml", "pyproject.toml"),
       {},
       {added("pyproject.toml")}},
      {"text to text is dropped", renamed("a.md", "b.md"), {}, {}},
      {"no previous path: classed by its path",
       renamed_without_previous("a.py"),
       {renamed_without_previous("a.py")},
       {}},
  };
  for (const Case& c : cases) {
    // Each row feeds a one-change list and checks both outputs exactly, kinds included.
    auto [python_changes, configuration_changes] = partition_git_changes({c.change});
    EXPECT_EQ(python_changes, c.python) << c.name;
    EXPECT_EQ(configuration_changes, c.configuration) << c.name;
  }
}

TEST(PartitionGitChanges, KeepsInputOrder) {
  // m.py → m.txt splits in place into a deletion and b.txt → b.py into an addition, notes.md goes,
  // and nothing is sorted, so z.py stays first.
  auto [python_changes, configuration_changes] =
      partition_git_changes({modified("z.py"), added("notes.md"), renamed("m.py", "m.txt"),
                             added("a.py"), modified("pyproject.toml"), renamed("b.txt", "b.py")});
  EXPECT_EQ(python_changes, (std::vector<GitChange>{modified("z.py"), deleted("m.py"),
                                                    added("a.py"), added("b.py")}));
  EXPECT_EQ(configuration_changes, std::vector<GitChange>{modified("pyproject.toml")});
}

// Ordered rows: added z.py precedes any rename because no previous path is the empty text; "B.py"
// precedes "a.py" because uppercase letters have lower byte values; "a" precedes "a.py" as its
// prefix; "pkg/a.py" precedes "pkg_a.py" because "/" sorts below "_".
TEST(CompareGitChanges, PreviousPathThenPathBytewise) {
  struct Case {
    GitChange first;
    GitChange second;
  };
  // Each first comes strictly before its second.
  const Case ordered[] = {
      {added("z.py"), renamed("a.py", "b.py")},
      {deleted("z/z.py"), renamed("a.py", "a.py")},
      {renamed("a.py", "z.py"), renamed("b.py", "a.py")},
      {renamed("a.py", "b.py"), renamed("a.py", "c.py")},
      {modified("a.py"), modified("a/b.py")},  // "." before "/"
      {modified("B.py"), modified("a.py")},
      {modified("a"), modified("a.py")},
      {modified("pkg/a.py"), modified("pkg_a.py")},
  };
  // Both directions are checked, so each row must give -1 one way and exactly 1 the other.
  for (const Case& c : ordered) {
    const std::string shown =
        ::testing::PrintToString(c.first) + " / " + ::testing::PrintToString(c.second);
    EXPECT_EQ(compare_git_changes(c.first, c.second), -1) << shown;
    EXPECT_EQ(compare_git_changes(c.second, c.first), 1) << shown;
  }
  // The kind is no part of the order; paths compare component by component.
  EXPECT_EQ(compare_git_changes(added("a.py"), deleted("a.py")), 0);
  // A doubled separator adds no component, so the two spellings compare equal.
  EXPECT_EQ(compare_git_changes(modified("pkg//a.py"), modified("pkg/a.py")), 0);
}

TEST(SortAndDeduplicateChanges, StableSortThenConsecutiveDuplicatesDropped) {
  std::vector<GitChange> changes = {
      renamed("x.py", "y.py"),
      modified("b.py"),
      added("a.py"),
      modified("b.py"),
      deleted("b.py"),
      modified("b.py"),
      renamed("x.py", "y.py"),
      renamed("x.py", "w.py"),
      modified("pkg//c.py"),
      modified("pkg/c.py"),
      renamed_without_previous("a.py"),
  };
  // Changes without a previous path come first by path: added a.py and the previous-less rename of
  // a.py tie and keep input order. Renames follow by old path, then new path. The two c.py
  // spellings are equal component by component, so one goes, and the repeated x.py → y.py rename
  // collapses.
  sort_and_deduplicate_changes(changes);
  // b.py's kinds stay in input order; only equal neighbours collapse.
  EXPECT_EQ(changes, (std::vector<GitChange>{added("a.py"), renamed_without_previous("a.py"),
                                             modified("b.py"), deleted("b.py"), modified("b.py"),
                                             modified("pkg/c.py"), renamed("x.py", "w.py"),
                                             renamed("x.py", "y.py")}));
}

TEST(ExcludeGitChange, DropsWhatTheWalkWouldNeverReach) {
  const python::ExclusionMatcher matcher = build({"build", "gen/**", "**/*_pb2.py"});
  struct Case {
    GitChange change;
    std::optional<GitChange> result;
  };
  // venv, .venv and __pycache__ are dropped at any depth by name with no pattern, while venvs and
  // myvenv stay. A rename with both sides out, or with no previous path, yields nothing.
  const std::vector<Case> cases = {
      {modified("src/a.py"), modified("src/a.py")},
      {modified("build"), std::nullopt},
      {modified("build/x.py"), std::nullopt},  // inside an excluded folder
      {deleted("build/sub/x.py"), std::nullopt},
      {added("src/build/x.py"), added("src/build/x.py")},
      {added("builds/x.py"), added("builds/x.py")},
      {modified("gen/m.py"), std::nullopt},
      {modified("a/b/m_pb2.py"), std::nullopt},
      {added("venv/lib/a.py"), std::nullopt},  // a skipped name, Git ignore or not
      {added("src/.venv/a.py"), std::nullopt},
      {modified("pkg/__pycache__/a.py"), std::nullopt},
      {added("venvs/a.py"), added("venvs/a.py")},
      {added("myvenv/a.py"), added("myvenv/a.py")},
      {renamed("src/a.py", "src/b.py"), renamed("src/a.py", "src/b.py")},
      {renamed("build/a.py", "src/a.py"), added("src/a.py")},
      {renamed("src/a.py", "build/a.py"), deleted("src/a.py")},
      {renamed("build/a.py", "gen/a.py"), std::nullopt},
      {renamed("venv/a.py", "a.py"), added("a.py")},
      {renamed_without_previous("src/a.py"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exclude_git_change(c.change, matcher), c.result)
        << ::testing::PrintToString(c.change);
  }
}

TEST(ExcludeGitChange, WithoutPatternsOnlySkippedNamesGo) {
  // A default matcher excludes nothing by pattern, so build/x.py stays, yet skipped names still go
  // and a rename out of .tox becomes an addition.
  const python::ExclusionMatcher none;
  EXPECT_EQ(exclude_git_change(modified("build/x.py"), none), modified("build/x.py"));
  EXPECT_EQ(exclude_git_change(added("venv/x.py"), none), std::nullopt);
  EXPECT_EQ(exclude_git_change(renamed(".tox/a.py", "b.py"), none), added("b.py"));
}

TEST(FilterExcludedChanges, KeepsOrderAndDoesNotSort) {
  const python::ExclusionMatcher matcher = build({"build"});
  // Split renames stay at their input positions and nothing is sorted, so z.py stays ahead of
  // a.py.
  EXPECT_EQ(
      filter_excluded_changes(
          {modified("z.py"), modified("build/a.py"), renamed("build/b.py", "b.py"), added("a.py"),
           renamed("c.py", "build/c.py")},
          matcher),
      (std::vector<GitChange>{modified("z.py"), added("b.py"), added("a.py"), deleted("c.py")}));
  EXPECT_TRUE(filter_excluded_changes({}, matcher).empty());
}

TEST(RemovedChangePath, IsWhatNoLongerExists) {
  EXPECT_EQ(removed_change_path(deleted("a.py")), std::filesystem::path("a.py"));
  EXPECT_EQ(removed_change_path(renamed("old.py", "new.py")), std::filesystem::path("old.py"));
  // A rename without a previous path has nothing to remove.
  EXPECT_EQ(removed_change_path(renamed_without_previous("new.py")), std::nullopt);
  EXPECT_EQ(removed_change_path(added("a.py")), std::nullopt);
  EXPECT_EQ(removed_change_path(modified("a.py")), std::nullopt);
}

}  // namespace
}  // namespace kelvon::git
