/*
 * Tests collection against real temporary repositories. A fixture commits a small tree, then each
 * test edits it and checks the two change lists, the merge base, and the error variant with its
 * displayed message. Where Git itself fails, the expected text is read by running the same command
 * through git_error_text. The last tests call git_failure_detail and run_git directly.
 */
#include "git/git_changes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/git_run.h"
#include "python/text_display.h"
#include "testing/git_change_values.h"
#include "testing/git_repo.h"
#include "testing/temp_tree.h"

namespace kelvon::git {
namespace {

namespace fs = std::filesystem;
using testing::added;
using testing::deleted;
using testing::modified;
using testing::renamed;
using testing::TempGitRepo;
using testing::TempTree;

// A committed repository of a few Python files, a text file and both a
// root and a nested pyproject.toml.
class CommittedRepo : public ::testing::Test {
 protected:
  // The root and nested pyproject.toml let tests tell the configuration file from one below the
  // root; .gitignore hides ignored.py from the untracked listing.
  CommittedRepo() {
    repo.write("a.py", "import b\n");
    repo.write("b.py", "import c\n");
    repo.write("c.py", "VALUE = 3\n");
    repo.write("old.py", "def moved():\n    return 'moved'\n");
    repo.write("notes.txt", "first line of the notes\nsecond line of the notes\n");
    repo.write("pyproject.toml", "[project]\nname = \"demo\"\n");
    repo.write("sub/pyproject.toml", "[project]\nname = \"sub\"\n");
    repo.write("pkg/mod.py", "X = 1\n");
    repo.write(".gitignore", "ignored.py\n");
    repo.commit("first");
  }

  // The trimmed standard error of a Git run that is expected to fail.
  std::string git_error_text(const std::vector<std::string>& arguments) const {
    // -C runs Git in the repository without changing the test process's directory.
    std::vector<std::string> full = {"-C", repo.root().string()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    auto result = run_child_process("git", full);
    EXPECT_TRUE(result && !result->succeeded());
    // An empty string when the child could not start; the expectation above has already failed
    // then.
    return result ? std::string(python::trim_white_space(result->standard_error)) : "";
  }

  TempGitRepo repo;
};

TEST_F(CommittedRepo, NothingChangedGivesTwoEmptyLists) {
  auto set = collect_git_changes(repo.root(), "HEAD");
  ASSERT_TRUE(set.has_value()) << display_git_error(set.error());
  EXPECT_EQ(set->base, "HEAD");
  // With base HEAD and no new commits, the merge base is HEAD itself.
  EXPECT_EQ(set->merge_base, repo.head());
  EXPECT_TRUE(set->python_changes.empty());
  EXPECT_TRUE(set->configuration_changes.empty());
}

TEST_F(CommittedRepo, ChangedSeesStagedUnstagedAndUntrackedWork) {
  repo.write("a.py", "import c\n");
  repo.git({"add", "a.py"});                  // staged
  repo.write("b.py", "import a\n");           // unstaged
  repo.remove("c.py");                        // deleted, not staged
  repo.git({"mv", "old.py", "new.py"});       // staged rename
  repo.git({"mv", "notes.txt", "notes.py"});  // text renamed to Python
  repo.write("staged_new.py", "S = 1\n");
  repo.git({"add", "staged_new.py"});
  repo.write("pkg/untracked.py", "U = 1\n");
  repo.write("untracked.md", "# notes\n");
  repo.write("ignored.py", "I = 1\n");
  repo.write("pyproject.toml", "[project]\nname = \"renamed\"\n");
  repo.write("sub/pyproject.toml", "[project]\nname = \"changed\"\n");

  auto set = collect_git_changes(repo.root(), "HEAD");
  ASSERT_TRUE(set.has_value()) << display_git_error(set.error());
  EXPECT_EQ(set->merge_base, repo.head());
  // Plain changes come first, sorted by path; the one rename comes last because its previous path
  // is non-empty. notes.txt → notes.py is an addition; untracked.md, ignored.py and
  // sub/pyproject.toml are absent.
  EXPECT_EQ(set->python_changes,
            (std::vector<GitChange>{modified("a.py"), modified("b.py"), deleted("c.py"),
                                    added("notes.py"), added("pkg/untracked.py"),
                                    added("staged_new.py"), renamed("old.py", "new.py")}));
  // Only the root pyproject.toml counts; the nested one's edit is dropped.
  EXPECT_EQ(set->configuration_changes, std::vector<GitChange>{modified("pyproject.toml")});
}

TEST_F(CommittedRepo, TrackedChangesComeBeforeUntrackedOnesOfTheSamePath) {
  // a.py moved to a text name (a deletion) and a new, untracked a.py: the
  // two changes share their key and keep their order.
  repo.git({"mv", "a.py", "a.txt"});
  repo.write("a.py", "import c\n");
  auto set = collect_git_changes(repo.root(), "HEAD");
  ASSERT_TRUE(set.has_value()) << display_git_error(set.error());
  // Deduplication keeps both because their kinds differ.
  EXPECT_EQ(set->python_changes, (std::vector<GitChange>{deleted("a.py"), added("a.py")}));
}

TEST_F(CommittedRepo, RootBelowTheTopLevelIsRefused) {
  const fs::path sub = repo.path("pkg");
  auto top = git_toplevel(sub);
  ASSERT_TRUE(top.has_value()) << display_git_error(top.error());
  // Asking from pkg still finds the repository root.
  EXPECT_EQ(*top, repo.root());

  auto set = collect_git_changes(sub, "HEAD");
  ASSERT_FALSE(set.has_value());
  ASSERT_TRUE(set.error().is<GitError::RootNotTopLevel>());
  // The message names both the given root and the top level.
  EXPECT_EQ(display_git_error(set.error()),
            "selected root `" + sub.string() + "` is inside Git repository `" +
                repo.root().string() +
                "`; Git diff analysis currently requires the repository top level");
}

TEST_F(CommittedRepo, RootIsCanonicalizedFirst) {
  // A spelling with "." and ".." parts is the same top level.
  const fs::path spelled = repo.root() / "pkg" / ".." / ".";
  auto set = collect_git_changes(spelled, "HEAD");
  ASSERT_TRUE(set.has_value()) << display_git_error(set.error());
  auto top = git_toplevel(spelled);
  ASSERT_TRUE(top.has_value());
  // native() compares the exact text, not just equality component by component.
  EXPECT_EQ(top->native(), repo.root().native());
}

TEST_F(CommittedRepo, ChangesAreAgainstTheMergeBaseNotTheBranchTip) {
  // The commit both branches grow from, and so the expected merge base.
  const std::string fork = repo.head();
  repo.git({"switch", "-q", "-c", "feature"});
  repo.write("feature_only.py", "F = 1\n");
  repo.write("a.py", "import feature_only\n");
  repo.commit("feature work");
  repo.git({"switch", "-q", "main"});
  repo.write("main_only.py", "M = 1\n");
  repo.commit("main work");
  repo.write("b.py", "import main_only\n");

  auto set = collect_git_changes(repo.root(), "feature");
  ASSERT_TRUE(set.has_value()) << display_git_error(set.error());
  EXPECT_EQ(set->base, "feature");
  EXPECT_EQ(set->merge_base, fork);
  // Against the tip of feature, a.py and feature_only.py would show too.
  EXPECT_EQ(set->python_changes, (std::vector<GitChange>{modified("b.py"), added("main_only.py")}));
}

TEST_F(CommittedRepo, BaseThatIsNoCommitFailsWithGitsMessage) {
  // A tree ID names a real object that peels to no commit.
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"});
  const std::string tree_id(python::trim_white_space(tree));
  // "nope" names nothing, "HEAD~5" reaches past the single commit, and the tree is no commit.
  for (const std::string& base : std::vector<std::string>{"nope", "HEAD~5", tree_id}) {
    auto set = collect_git_changes(repo.root(), base);
    ASSERT_FALSE(set.has_value()) << base;
    ASSERT_TRUE(set.error().is<GitError::BaseNotACommit>()) << display_git_error(set.error());
    const std::string git_says =
        git_error_text({"rev-parse", "--verify", "--end-of-options", base + "^{commit}"});
    EXPECT_FALSE(git_says.empty());
    EXPECT_EQ(display_git_error(set.error()),
              "Git base `" + base + "` does not resolve to a commit: " + git_says);
  }
}

TEST_F(CommittedRepo, BaseThatLooksLikeAnOptionIsARevision) {
  TempTree elsewhere("kelvon-git-output");
  const fs::path target = elsewhere.path("written");
  // Were any of these taken as an option, the first could make Git write the target file; the
  // check after the loop shows that nothing was written.
  for (const std::string& base :
       std::vector<std::string>{"--output=" + target.string(), "-h", "--all", "-"}) {
    auto set = collect_git_changes(repo.root(), base);
    ASSERT_FALSE(set.has_value()) << base;
    EXPECT_TRUE(set.error().is<GitError::BaseNotACommit>()) << display_git_error(set.error());
    EXPECT_TRUE(display_git_error(set.error()).starts_with("Git base `" + base + "`"));
  }
  EXPECT_FALSE(fs::exists(target));
}

TEST(CollectGitChanges, RepositoryWithoutCommitsHasNoBase) {
  // No commit yet, so even HEAD resolves to nothing.
  TempGitRepo repo;
  repo.write("a.py", "A = 1\n");
  auto set = collect_git_changes(repo.root(), "HEAD");
  ASSERT_FALSE(set.has_value());
  ASSERT_TRUE(set.error().is<GitError::BaseNotACommit>()) << display_git_error(set.error());
  EXPECT_EQ(display_git_error(set.error()),
            "Git base `HEAD` does not resolve to a commit: fatal: Needed a single revision");
}

TEST(CollectGitChanges, RootThatDoesNotExistIsInaccessible) {
  TempTree tree;
  const fs::path missing = tree.path("missing");
  // Both functions canonicalize first, so both give this same message.
  const std::string expected =
      "unable to access Git repository root `" + missing.string() + "`: No such file or directory";
  auto set = collect_git_changes(missing, "HEAD");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().is<GitError::RootInaccessible>());
  EXPECT_EQ(display_git_error(set.error()), expected);
  auto top = git_toplevel(missing);
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(display_git_error(top.error()), expected);
}

TEST(CollectGitChanges, DirectoryOutsideAnyRepositoryIsNoRepository) {
  TempTree tree;
  tree.make_directory("plain");
  // Spelled with a "." part: the message names the canonical folder.
  const fs::path spelled = tree.root() / "plain" / ".";
  std::string expected_start = "`";
  expected_start += tree.path("plain").string();
  expected_start += "` is not a Git repository: fatal: not a git repository";
  auto set = collect_git_changes(spelled, "HEAD");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().is<GitError::NotARepository>());
  EXPECT_TRUE(display_git_error(set.error()).starts_with(expected_start))
      << display_git_error(set.error());
  auto top = git_toplevel(spelled);
  ASSERT_FALSE(top.has_value());
  // git_toplevel fails the same way, so collect_git_changes passes its error on unchanged.
  EXPECT_EQ(display_git_error(top.error()), display_git_error(set.error()));
}

TEST(CollectGitChanges, GitThatCannotStartNamesTheActivity) {
  TempGitRepo repo;
  repo.commit("empty");
  // A PATH holding only an empty folder leaves Git unfindable, so the very first run fails to
  // spawn. PATH is restored before any assertion can end the test.
  const char* saved = ::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  TempTree empty;
  ::setenv("PATH", empty.root().c_str(), 1);
  auto set = collect_git_changes(repo.root(), "HEAD");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().is<GitError::SpawnFailed>());
  EXPECT_EQ(display_git_error(set.error()),
            "unable to run Git while finding the repository root: No such file or directory");
}

TEST(GitFailureDetail, StandardErrorTrimmedElseTheExitStatus) {
  struct Case {
    int exit_code;
    int signal;
    std::string standard_error;
    const char* detail;
  };
  // Standard error is trimmed at both ends but keeps inner newlines, and invalid UTF-8 is
  // replaced. Empty or blank standard error falls back to the exit status. A signal is named when
  // known (9, 15) and shown by number alone otherwise (40). Non-empty standard error wins over a
  // signal.
  const Case cases[] = {
      {128, 0, "fatal: bad revision 'x'\n", "fatal: bad revision 'x'"},
      {1, 0, " \t\n  error: one\nerror: two\n\r\n", "error: one\nerror: two"},
      {128, 0, "fatal: \xff name\n", "fatal: \xef\xbf\xbd name"},
      {1, 0, "", "Git exited with status 1"},
      {128, 0, " \n\t ", "Git exited with status 128"},
      {-1, 9, "", "Git exited with status signal 9 (SIGKILL)"},
      {-1, 15, "\n", "Git exited with status signal 15 (SIGTERM)"},
      {-1, 9, "killed\n", "killed"},
      {-1, 40, "", "Git exited with status signal 40"},
  };
  for (const Case& c : cases) {
    // Standard output is set but never enters the detail.
    const ChildOutput output{c.exit_code, c.signal, "ignored output", c.standard_error};
    EXPECT_EQ(git_failure_detail(output), c.detail) << c.exit_code << " " << c.signal;
  }
}

TEST(RunGit, RunsInTheRootWithEmptyInput) {
  TempGitRepo repo;
  auto output = run_git(repo.root(), {"rev-parse", "--show-toplevel"}, "testing");
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->succeeded());
  // The printed top level shows that Git ran in the root.
  EXPECT_EQ(output->standard_output, repo.root().string() + "\n");
  // hash-object --stdin reads standard input: it must see it empty.
  auto hashed = run_git(repo.root(), {"hash-object", "--stdin"}, "testing");
  ASSERT_TRUE(hashed.has_value());
  EXPECT_EQ(hashed->standard_output, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
}

}  // namespace
}  // namespace kelvon::git
