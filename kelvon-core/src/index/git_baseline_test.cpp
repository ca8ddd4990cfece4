/*
 * Checks the Git baseline layer at two levels: the parsers and path filters get hand-written and
 * random byte strings, while collect_git_baseline and git_changes_since_baseline run against real
 * temporary repositories built through TempGitRepo. Each repository test shapes a tree and its
 * commits, takes a baseline through the fixture helpers, then changes the tree and checks the
 * working, ignored or candidate lists or the error kind. The fixture's matcher starts
 * default-constructed, and tests that reassign it affect only the baseline calls made after that.
 */
#include "index/git_baseline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "testing/git_repo.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Paths = std::vector<std::string>;
using testing::TempGitRepo;
using namespace std::string_literals;

// Short names for the two error kinds that nearly every expectation compares against.
constexpr auto UNUSABLE = GitBaselineError::BaselineUnusable;
constexpr auto UNAVAILABLE = GitBaselineError::GitUnavailable;

// EXPECT_TRUE records a failed build without returning, so the test goes on with a default matcher
// instead of stopping inside the helper.
python::ExclusionMatcher matcher_of(const std::vector<std::string>& patterns) {
  auto matcher = python::build_exclusion_matcher(patterns);
  EXPECT_TRUE(matcher.has_value());
  return matcher ? std::move(*matcher) : python::ExclusionMatcher();
}

// ---- Parsing Git's output ------------------------------------------------

TEST(GitRelativePathText, AcceptsPlainRelativePathsOnly) {
  // A case whose text is none must be rejected with BaselineUnusable.
  struct Case {
    std::string bytes;
    std::optional<std::string> text;  // none: BaselineUnusable
  };
  // Doubled slashes and inner `.` segments are collapsed and a trailing slash dropped; a leading
  // `./`, any `..` segment, absolute forms, empty text and bytes that are not valid UTF-8 are
  // rejected; "C:/x.py" passes because a drive letter gets no special meaning.
  const Case cases[] = {
      {"a.py", "a.py"},
      {"pkg/sub/m.py", "pkg/sub/m.py"},
      {"sub/", "sub"},
      {"a//b.py", "a/b.py"},
      {"a/./b.py", "a/b.py"},
      {"caf\xc3\xa9.py", "caf\xc3\xa9.py"},
      {"C:/x.py", "C:/x.py"},  // no drive prefixes here: a plain name
      {"", std::nullopt},
      {"/abs.py", std::nullopt},
      {"//abs.py", std::nullopt},
      {"./a.py", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../a.py", std::nullopt},
      {"a/../b.py", std::nullopt},
      {"a/..", std::nullopt},
      {"caf\xe9.py", std::nullopt},
      {"a\xc3.py", std::nullopt},
  };
  for (const Case& c : cases) {
    auto text = git_relative_path_text(c.bytes);
    if (c.text) {
      ASSERT_TRUE(text.has_value()) << c.bytes;
      EXPECT_EQ(*text, *c.text) << c.bytes;
    } else {
      // The streamed message is built only when the assertion fails, that is when a value came
      // back, so dereferencing text there is valid.
      ASSERT_FALSE(text.has_value()) << c.bytes << " gave " << *text;
      EXPECT_EQ(text.error(), UNUSABLE);
    }
  }
}

// A parse's paths, or BaselineUnusable where `expected` is none.
void expect_paths(const std::expected<Paths, GitBaselineError>& paths,
                  const std::optional<Paths>& expected, const std::string& bytes) {
  // An ASSERT here returns only from this helper, so the caller's loop still checks the remaining
  // cases; PrintToString escapes NULs and high bytes so the failing input is readable.
  if (expected) {
    ASSERT_TRUE(paths.has_value()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(*paths, *expected) << ::testing::PrintToString(bytes);
  } else {
    ASSERT_FALSE(paths.has_value()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(paths.error(), UNUSABLE);
  }
}

// Leading, doubled and trailing NULs give empty pieces that are skipped; order and duplicates stay
// as given, and one bad path anywhere fails the whole list rather than being dropped.
TEST(ParseNulSeparatedPaths, SplitsSkipsEmptyPiecesAndFailsWhole) {
  struct Case {
    std::string bytes;
    std::optional<Paths> paths;
  };
  const Case cases[] = {
      {"", Paths{}},
      {"\0\0"s, Paths{}},
      {"a.py\0b/c.py\0"s, Paths{"a.py", "b/c.py"}},
      {"a.py\0\0b.py"s, Paths{"a.py", "b.py"}},
      {"sub/\0"s, Paths{"sub"}},
      {"b.py\0a.py\0b.py\0"s, Paths{"b.py", "a.py", "b.py"}},
      {"a.py\0../x.py\0"s, std::nullopt},
      {"a.py\0/etc/x.py\0"s, std::nullopt},
      {"a.py\0\xff\0"s, std::nullopt},
  };
  for (const Case& c : cases) expect_paths(parse_nul_separated_paths(c.bytes), c.paths, c.bytes);
}

// Each record is a status field and one path, or two for R and C statuses; the NUL after the last
// path is optional. The filter keeps .py files and only the top-level pyproject.toml, so
// "sub/pyproject.toml" and README.md go.
TEST(ParseNameStatusPaths, TakesRenamesBothCopiesNewAndKeepsPythonOrPyproject) {
  struct Case {
    std::string bytes;
    std::optional<Paths> paths;
  };
  // An empty field where a status is expected ends the list, but an empty or missing field where a
  // path is expected, as in "M\0\0" or an R record with one path, fails it.
  const Case cases[] = {
      {"", Paths{}},
      {"M\0a.py\0"s, Paths{"a.py"}},
      {"M\0a.py"s, Paths{"a.py"}},
      {"R100\0a.py\0b.py\0"s, Paths{"a.py", "b.py"}},
      {"C075\0a.py\0c.py\0"s, Paths{"c.py"}},
      {"R100\0pyproject.toml\0sub/pyproject.toml\0"s, Paths{"pyproject.toml"}},
      {"M\0sub/pyproject.toml\0M\0pyproject.toml\0A\0README.md\0"s, Paths{"pyproject.toml"}},
      {"M\0b.py\0D\0a.py\0M\0b.py\0"s, Paths{"b.py", "a.py", "b.py"}},
      {"R050\0x.txt\0x.py\0A\0sub/\0"s, Paths{"x.py"}},
      // Reading stops at the first empty field; what follows is not looked at.
      {"M\0a.py\0\0M\0/abs.py\0"s, Paths{"a.py"}},
      {"M\0"s, std::nullopt},
      {"M"s, std::nullopt},
      {"M\0\0"s, std::nullopt},
      {"R100\0a.py\0"s, std::nullopt},
      {"R100\0a.py\0\0"s, std::nullopt},
      {"C100\0a.py"s, std::nullopt},
      {"\xff\0a.py\0"s, std::nullopt},
      {"M\0\xff.py\0"s, std::nullopt},
      {"M\0/abs.py\0"s, std::nullopt},
      {"D\0../x.py\0"s, std::nullopt},
      {"R100\0a.py\0../b.py\0"s, std::nullopt},
      // A bad path fails the list even when the filter would drop it.
      {"M\0a.py\0M\0/etc/passwd\0"s, std::nullopt},
  };
  for (const Case& c : cases) expect_paths(parse_name_status_paths(c.bytes), c.paths, c.bytes);
}

// Any bytes at all: every path that comes out is accepted again unchanged,
// and is a plain relative path of the kept kinds.
TEST(ParseNameStatusPaths, ArbitraryBytesGivePlainPathsOrFail) {
  // NUL, slash and dot are repeated so they come up often, and status letters, invalid bytes and
  // the ".py" suffix are mixed in, so random strings often form records and path-like text.
  const std::string alphabet = "\0\0/./.RCMa\xff\xc3.py"s;
  // A fixed seed gives every run the same inputs, so a failure reproduces exactly.
  std::mt19937 random(20240101);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const size_t length = random() % 24;
    for (size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    // Both parsers get the same bytes; failing is acceptable, but anything they accept must come
    // back unchanged from git_relative_path_text and hold no leading, trailing or doubled slash.
    for (auto parsed : {parse_name_status_paths(bytes), parse_nul_separated_paths(bytes)}) {
      if (!parsed) continue;
      for (const std::string& path : *parsed) {
        auto again = git_relative_path_text(path);
        ASSERT_TRUE(again.has_value()) << ::testing::PrintToString(bytes);
        EXPECT_EQ(*again, path);
        EXPECT_FALSE(path.starts_with('/') || path.ends_with('/') || path.find("//") != path.npos)
            << path;
      }
    }
    // Only the name-status parser filters by kind, so only its output is checked for .py or
    // top-level pyproject.toml.
    if (auto paths = parse_name_status_paths(bytes)) {
      for (const std::string& path : *paths) {
        EXPECT_TRUE(path.ends_with(".py") || path == "pyproject.toml") << path;
      }
    }
  }
}

// Both filters remove in place and keep the survivors in their original relative order.
TEST(PathFilters, KeepInPlaceAndInOrder) {
  Paths texts = {"b.py", "README.md", "pyproject.toml", "sub/pyproject.toml", "a.pyc", "x.py"};
  keep_python_or_pyproject_paths(texts);
  EXPECT_THAT(texts, ElementsAre("b.py", "pyproject.toml", "x.py"));

  // With the pattern "gen", "gen/out.py" goes while "build/gen.py" stays, so the pattern matched a
  // folder, not the file name; .venv, __pycache__ and nested venv folders drop with no pattern,
  // and pyproject.toml is not kept by this filter.
  Paths candidates = {"z.py",       "build/gen.py", ".venv/lib/x.py", "pkg/__pycache__/m.py",
                      "gen/out.py", "a/venv/y.py",  "pyproject.toml", "a.py"};
  keep_indexable_paths(candidates, matcher_of({"gen"}));
  EXPECT_THAT(candidates, ElementsAre("z.py", "build/gen.py", "a.py"));
}

// ---- Real repositories ---------------------------------------------------

class GitBaselineTest : public ::testing::Test {
 protected:
  // The helpers read repo and matcher at call time, so a test that reassigns matcher changes every
  // later baseline and delta.
  std::expected<GitBaseline, GitBaselineError> baseline() const {
    return collect_git_baseline(repo.root(), matcher);
  }
  std::expected<GitDelta, GitBaselineError> delta(const std::optional<GitBaseline>& stored) const {
    return git_changes_since_baseline(repo.root(), stored, matcher);
  }
  // On an error the failure is recorded and an empty GitBaseline returned so the test can
  // continue; b.error() is read only in the failure message, when no value exists.
  GitBaseline usable_baseline() const {
    auto b = baseline();
    EXPECT_TRUE(b.has_value()) << "unusable: " << static_cast<int>(b.error());
    return b.value_or(GitBaseline{});
  }

  TempGitRepo repo;
  python::ExclusionMatcher matcher;
};

// An alias starting with `!` runs through the shell as Git's child, so printing the variable shows
// exactly what run_index_git passed in its environment.
TEST_F(GitBaselineTest, IndexGitRunsWithoutOptionalLocks) {
  auto output =
      run_index_git(repo.root(), {"-c", "alias.locks=!printf %s \"$GIT_OPTIONAL_LOCKS\"", "locks"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output, "0");
}

// With no commit, head is none and the untracked .py files plus the top-level pyproject.toml are
// the working paths; nothing is in Git's index, so zero entries were inspected.
TEST_F(GitBaselineTest, WithoutCommitsUntrackedFilesAreTheWorkingPaths) {
  repo.write("a.py", "");
  repo.write("pkg/b.py", "");
  repo.write("pyproject.toml", "");
  repo.write("sub/pyproject.toml", "");
  repo.write("README.md", "");
  const GitBaseline b = usable_baseline();
  EXPECT_EQ(b.head, std::nullopt);
  EXPECT_THAT(b.working_paths, ElementsAre("a.py", "pkg/b.py", "pyproject.toml"));
  EXPECT_THAT(b.ignored_python_paths, IsEmpty());
  EXPECT_EQ(b.index_entries_inspected, 0u);

  // c.py appears only in the current baseline, yet it is a candidate because candidates join the
  // stored and current lists in byte order.
  repo.write("c.py", "");
  auto d = delta(b);
  ASSERT_TRUE(d.has_value());
  EXPECT_THAT(d->candidate_paths, ElementsAre("a.py", "c.py", "pkg/b.py", "pyproject.toml"));
  EXPECT_EQ(d->baseline.head, std::nullopt);
}

// Before the first commit no diff shows edits to a file already added.
TEST_F(GitBaselineTest, WithoutCommitsAnAddedPythonFileMakesTheBaselineUnusable) {
  // A staged non-Python file leaves the baseline usable while a staged .py file spoils it; once
  // committed, one entry is counted, so only the .py entry is inspected.
  repo.write("a.py", "");
  repo.write("notes.txt", "");
  repo.git({"add", "notes.txt"});
  EXPECT_TRUE(baseline().has_value()) << "only .py entries count";
  repo.git({"add", "a.py"});
  EXPECT_EQ(baseline().error(), UNUSABLE);
  repo.commit("first");
  const GitBaseline b = usable_baseline();
  EXPECT_EQ(b.index_entries_inspected, 1u);
  EXPECT_EQ(b.head, repo.head());
}

// Git runs in both places but neither root is a work tree's top level; outside a work tree
// GitUnavailable is returned even though no stored baseline was given.
TEST_F(GitBaselineTest, RootBelowTheTopLevelOrOutsideAWorkTreeIsUnavailable) {
  repo.write("sub/a.py", "");
  repo.commit("first");
  EXPECT_EQ(collect_git_baseline(repo.path("sub"), matcher).error(), UNAVAILABLE);

  const testing::TempTree outside;
  EXPECT_EQ(collect_git_baseline(outside.root(), matcher).error(), UNAVAILABLE);
  EXPECT_EQ(git_changes_since_baseline(outside.root(), std::nullopt, matcher).error(), UNAVAILABLE);
}

TEST_F(GitBaselineTest, MissingGitIsUnavailable) {
  // PATH points at a folder that does not exist, so Git cannot start; the old value goes back
  // before any assertion, so a failure here never leaves later tests without Git.
  const char* saved = ::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", repo.path("no-such-folder").c_str(), 1);
  auto b = baseline();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), UNAVAILABLE);
}

// An empty .gitmodules file and a folder of that name both count as submodules.
TEST_F(GitBaselineTest, GitmodulesFileOrFolderMakesTheBaselineUnusable) {
  repo.write("a.py", "");
  repo.commit("first");
  repo.write(".gitmodules", "");
  EXPECT_EQ(baseline().error(), UNUSABLE);
  repo.remove(".gitmodules");
  repo.make_directory(".gitmodules");
  EXPECT_EQ(baseline().error(), UNUSABLE);
}

// Both flags at once show as a tag of their own, `s`.
TEST_F(GitBaselineTest, EntriesGitDoesNotWatchMakeTheBaselineUnusable) {
  struct Case {
    std::vector<std::string> flags;
    std::string tag;
  };
  // Each tag is what `ls-files -v` prints for the flags, so the first check confirms they took
  // effect before the baseline is judged.
  const Case cases[] = {{{"--skip-worktree"}, "S"},
                        {{"--assume-unchanged"}, "h"},
                        {{"--skip-worktree", "--assume-unchanged"}, "s"}};
  repo.write("a.py", "");
  repo.write("b.py", "");
  repo.commit("first");
  for (const Case& c : cases) {
    // One flag per run: update-index applies only the last of several.
    for (const std::string& flag : c.flags) repo.git({"update-index", flag, "b.py"});
    ASSERT_EQ(repo.git({"ls-files", "-v", "b.py"}), c.tag + " b.py\n");
    EXPECT_EQ(baseline().error(), UNUSABLE) << c.tag;
    // Clearing both flags must make the baseline usable again, so each case starts from a clean
    // entry.
    repo.git({"update-index", "--no-skip-worktree", "b.py"});
    repo.git({"update-index", "--no-assume-unchanged", "b.py"});
    EXPECT_TRUE(baseline().has_value()) << c.tag;
  }
}

// A modified tracked file, a deleted tracked pyproject.toml and an untracked .py file are working
// paths; unchanged b.py and notes.txt are not, and the two tracked .py files are the two entries
// inspected.
TEST_F(GitBaselineTest, TrackedAndUntrackedChangesAreWorkingPaths) {
  repo.write("a.py", "");
  repo.write("b.py", "");
  repo.write("pyproject.toml", "");
  repo.commit("first");
  repo.write("a.py", "x = 1\n");
  repo.remove("pyproject.toml");
  repo.write("new.py", "");
  repo.write("notes.txt", "");
  const GitBaseline b = usable_baseline();
  EXPECT_THAT(b.working_paths, ElementsAre("a.py", "new.py", "pyproject.toml"));
  EXPECT_EQ(b.index_entries_inspected, 2u);
}

// `git mv` stages both moves; the rename gives both of its .py paths, while the moved
// pyproject.toml keeps only the top-level name, as the filter drops "sub/pyproject.toml".
TEST_F(GitBaselineTest, RenameContributesBothPaths) {
  repo.write("a.py", "import os\nimport sys\nprint(os, sys)\n");
  repo.write("pyproject.toml", "[project]\nname = 'x'\n");
  repo.commit("first");
  repo.git({"mv", "a.py", "b.py"});
  repo.make_directory("sub");
  repo.git({"mv", "pyproject.toml", "sub/pyproject.toml"});
  EXPECT_THAT(usable_baseline().working_paths, ElementsAre("a.py", "b.py", "pyproject.toml"));
}

// Renaming on disk changes only case; with case respected Git reports Billing.py and Tax.py as
// untracked and billing.py as gone.
TEST_F(GitBaselineTest, WhenGitIgnoresCaseAWalkNamesWhatItMisses) {
  repo.write("billing.py", "");
  repo.write("tax.py", "");
  repo.commit("first");
  std::filesystem::rename(repo.path("billing.py"), repo.path("Billing.py"));
  repo.write("Tax.py", "");
  // Respecting case, Git lists the new names itself and no walk is made.
  auto exact = delta(usable_baseline());
  ASSERT_TRUE(exact);
  EXPECT_THAT(exact->baseline.working_paths, ElementsAre("Billing.py", "Tax.py", "billing.py"));
  EXPECT_FALSE(exact->walked_paths);

  // With core.ignorecase the working paths come out the same, now with help from the walk; its
  // list sorts uppercase names first by bytes, and holds tax.py beside Tax.py but not billing.py,
  // so walk_missed("billing.py") is true.
  repo.git({"config", "core.ignorecase", "true"});
  auto blind = delta(usable_baseline());
  ASSERT_TRUE(blind);
  EXPECT_THAT(blind->baseline.working_paths, ElementsAre("Billing.py", "Tax.py", "billing.py"));
  ASSERT_TRUE(blind->walked_paths);
  EXPECT_THAT(*blind->walked_paths, ElementsAre("Billing.py", "Tax.py", "tax.py"));
}

// An untracked folder holding its own repository makes the baseline unusable.
TEST_F(GitBaselineTest, UntrackedNestedWorkTreeMakesTheBaselineUnusable) {
  repo.write("a.py", "");
  repo.commit("first");
  repo.write("sub/n.py", "");
  TempGitRepo::git_in(repo.path("sub"), {"init", "-q", "-b", "main"});
  EXPECT_EQ(baseline().error(), UNUSABLE);
}

// Git lists an ignored nested work tree as `nest/` even under `*.py`; an
// ignored plain folder is listed file by file. A nested work tree the walk
// never enters (a skipped or an excluded folder) changes nothing.
TEST_F(GitBaselineTest, IgnoredNestedWorkTreeMakesTheBaselineUnusable) {
  // While nest is a plain ignored folder its file is listed one by one as an ignored Python path.
  repo.write(".gitignore", "nest/\n.venv/\nvendor/\n");
  repo.commit("first");
  repo.write("nest/n.py", "");
  EXPECT_THAT(usable_baseline().ignored_python_paths, ElementsAre("nest/n.py"));
  for (const char* folder : {".venv/src/pkg", "vendor/lib"}) {
    repo.write(std::string(folder) + "/m.py", "");
    TempGitRepo::git_in(repo.path(folder), {"init", "-q", "-b", "main"});
  }
  // .venv is a folder the walk skips and vendor is excluded from this point, so their nested
  // repositories leave the ignored list unchanged.
  matcher = matcher_of({"vendor"});
  EXPECT_THAT(usable_baseline().ignored_python_paths, ElementsAre("nest/n.py"));
  // Once nest holds its own repository, Git lists it as a folder and the baseline cannot stand in
  // for a full read.
  TempGitRepo::git_in(repo.path("nest"), {"init", "-q", "-b", "main"});
  EXPECT_EQ(baseline().error(), UNUSABLE);
}

// An embedded repository added to the index shows in the working-tree diff
// as a folder; edits inside it would show nowhere.
TEST_F(GitBaselineTest, GitlinkInTheWorkingTreeDiffMakesTheBaselineUnusable) {
  repo.write("a.py", "");
  repo.commit("first");
  repo.write("nest/n.py", "");
  TempGitRepo::git_in(repo.path("nest"), {"init", "-q", "-b", "main"});
  TempGitRepo::git_in(repo.path("nest"), {"add", "-A"});
  TempGitRepo::git_in(repo.path("nest"), {"commit", "-q", "-m", "inner"});
  // Adding the folder stages the inner repository as one entry rather than its files.
  repo.git({"add", "nest"});
  EXPECT_EQ(baseline().error(), UNUSABLE);
}

// Committed with no .gitmodules, a gitlink shows only between the heads.
TEST_F(GitBaselineTest, GitlinkCommittedSinceTheStoredBaselineMakesTheDeltaUnusable) {
  repo.write("a.py", "");
  repo.commit("first");
  // Stored is taken before the gitlink exists; after the commit the working tree is clean, so only
  // the diff between the two heads can show it.
  const GitBaseline stored = usable_baseline();
  repo.write("nest/n.py", "import a\n");
  TempGitRepo::git_in(repo.path("nest"), {"init", "-q", "-b", "main"});
  TempGitRepo::git_in(repo.path("nest"), {"add", "-A"});
  TempGitRepo::git_in(repo.path("nest"), {"commit", "-q", "-m", "inner"});
  repo.git({"add", "nest"});
  repo.commit("gitlink");
  EXPECT_EQ(delta(stored).error(), UNUSABLE);
}

// Ignored .py files outside skipped folders are kept; .venv and __pycache__ contents drop, and
// ignored files that are not .py are never listed.
TEST_F(GitBaselineTest, IgnoredPythonFilesOutsideSkippedFoldersAreKept) {
  repo.write(".gitignore", "build/\n.venv/\nlib/\n*.log\n");
  repo.commit("first");
  repo.write("build/gen.py", "");
  repo.write("build/notes.txt", "");
  repo.write(".venv/lib/x.py", "");
  repo.write("lib/__pycache__/m.py", "");
  repo.write("lib/keep.py", "");
  repo.write("run.log", "");
  EXPECT_THAT(usable_baseline().ignored_python_paths, ElementsAre("build/gen.py", "lib/keep.py"));

  // Excluding build through the matcher also removes build/gen.py from the ignored list.
  matcher = matcher_of({"build"});
  EXPECT_THAT(usable_baseline().ignored_python_paths, ElementsAre("lib/keep.py"));
}

TEST_F(GitBaselineTest, NewCommitMakesItsPathsCandidates) {
  repo.write("a.py", "");
  repo.write("b.py", "");
  repo.write("old.py", "x = 1\n");
  repo.commit("first");
  const GitBaseline stored = usable_baseline();
  // A clean tree right after a commit gives no working paths.
  EXPECT_THAT(stored.working_paths, IsEmpty());

  repo.write("b.py", "y = 2\n");
  repo.write("c.py", "");
  repo.write("README.md", "");
  repo.remove("old.py");
  repo.commit("second");
  auto d = delta(stored);
  ASSERT_TRUE(d.has_value());
  // The modified, added and deleted .py files of the new commit are candidates, README.md is not,
  // and the delta's baseline carries the new head.
  EXPECT_THAT(d->candidate_paths, ElementsAre("b.py", "c.py", "old.py"));
  EXPECT_EQ(d->baseline.head, repo.head());
  EXPECT_NE(d->baseline.head, stored.head);
}

TEST_F(GitBaselineTest, CandidatesJoinStoredAndCurrentLists) {
  repo.write(".gitignore", "build/\n");
  repo.write("a.py", "");
  repo.commit("first");
  GitBaseline stored = usable_baseline();
  // The stored lists are set by hand to names absent from the tree; candidates still take them,
  // joined with the current modified and ignored files in byte order.
  stored.working_paths = {"gone.py", "z.py"};
  stored.ignored_python_paths = {"build/old.py"};
  repo.write("a.py", "x = 1\n");
  repo.write("build/gen.py", "");
  auto d = delta(stored);
  ASSERT_TRUE(d.has_value());
  EXPECT_THAT(d->candidate_paths,
              ElementsAre("a.py", "build/gen.py", "build/old.py", "gone.py", "z.py"));
  // The delta's own baseline keeps only what Git reports now, not the stored names.
  EXPECT_THAT(d->baseline.working_paths, ElementsAre("a.py"));
}

// This baseline is taken before any commit, so it has no head.
TEST_F(GitBaselineTest, HeadOnOneSideOnlyOrNoStoredBaselineIsUnusable) {
  const GitBaseline without_head = usable_baseline();
  repo.write("a.py", "");
  repo.commit("first");
  const GitBaseline with_head = usable_baseline();
  EXPECT_EQ(delta(without_head).error(), UNUSABLE);
  EXPECT_EQ(delta(std::nullopt).error(), UNUSABLE);

  // A new repository without commits: a stored head against no current head is unusable, while two
  // baselines without heads compare fine.
  const TempGitRepo fresh;
  EXPECT_EQ(git_changes_since_baseline(fresh.root(), with_head, matcher).error(), UNUSABLE);
  EXPECT_TRUE(git_changes_since_baseline(fresh.root(), without_head, matcher).has_value());
}

// A stored head is only ever a commit id; `--output=FILE` would have Git
// write the diff to FILE.
TEST_F(GitBaselineTest, StoredHeadThatIsNotACommitIdNeverReachesGit) {
  repo.write("a.py", "");
  repo.commit("first");
  const std::string head = repo.head();
  const std::string leak = repo.path("leak").string();
  const std::string upper = [&] {
    std::string s = head;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  // Option-like text, symbolic names, empty text, uppercase, one digit short or long, a trailing
  // newline, a leading space and 64 non-hex letters must all be refused.
  const std::vector<std::string> heads = {
      "--output=" + leak, "HEAD",     "main",      "",         upper,
      head.substr(1),     head + "0", head + "\n", " " + head, std::string(64, 'g')};
  GitBaseline stored = usable_baseline();
  for (const std::string& bad : heads) {
    stored.head = bad;
    auto d = delta(stored);
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_EQ(d.error(), UNUSABLE) << bad;
  }
  // The leak file not existing shows the `--output=` text never reached Git as an argument.
  EXPECT_FALSE(std::filesystem::exists(leak));

  stored.head = head;
  EXPECT_TRUE(delta(stored).has_value());
  // Well formed but unknown to Git: the diff fails.
  stored.head = std::string(40, 'a');
  EXPECT_EQ(delta(stored).error(), UNUSABLE);
}

// The stored lists come from the same file and lead the refresh to files.
TEST_F(GitBaselineTest, StoredPathsOutsideTheRepositoryMakeTheDeltaUnusable) {
  repo.write("a.py", "");
  repo.commit("first");
  // "a//b.py" and "sub/" would be normalized by git_relative_path_text, yet fail here, so a stored
  // path must already be in the exact form the parser produces; each bad path is tried alone in
  // each list.
  for (const std::string bad : {"../outside.py", "/etc/x.py", "a//b.py", "./a.py", "sub/"}) {
    for (const bool ignored : {false, true}) {
      GitBaseline stored = usable_baseline();
      (ignored ? stored.ignored_python_paths : stored.working_paths) = {bad};
      auto d = delta(stored);
      ASSERT_FALSE(d.has_value()) << bad;
      EXPECT_EQ(d.error(), UNUSABLE) << bad;
    }
  }
  // Paths that need not exist in the tree pass, as long as they are plain relative paths.
  GitBaseline stored = usable_baseline();
  stored.working_paths = {"pkg/a.py", "pyproject.toml"};
  EXPECT_TRUE(delta(stored).has_value());
}

}  // namespace
}  // namespace kelvon::index
