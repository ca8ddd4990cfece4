/*
 * Tests open_git_workspace on a temporary Git repository whose fixture holds a configuration
 * excluding build, a package, an importer of it, an excluded file and a file under .venv. Each
 * case commits, changes the working tree and opens against HEAD, then checks the collected
 * changes, the removed paths and the overlay. A configuration change, a rename, a removal that
 * names no module and a missing root are each checked to take their own route.
 */
#include "analysis/git_workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "python/core_error.h"
#include "testing/git_change_values.h"
#include "testing/git_repo.h"

// Every open here is at the Default location: ctest points XDG_CACHE_HOME
// into the build folder.
namespace kelvon::analysis {
namespace {

using git::GitChange;
using python::CoreError;
using testing::TempGitRepo;
using Changes = std::vector<GitChange>;
using Paths = std::vector<std::filesystem::path>;
using Texts = std::vector<std::string>;

std::string message(const CoreError& error) { return python::display_core_error(error); }

template <typename Map>
Texts keys_of(const Map& map) {
  Texts keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

class GitWorkspaceTest : public ::testing::Test {
 protected:
  // build/gen.py is excluded by the configuration and .venv/lib/site.py is skipped, so changes to
  // them test the filtering.
  GitWorkspaceTest() {
    repo_.write("pyproject.toml", "[tool.kelvon]\nexclude = [\"build\"]\n");
    repo_.write("pkg/__init__.py", "");
    repo_.write("pkg/util.py", "import os\n");
    repo_.write("app.py", "import pkg.util\n");
    repo_.write("build/gen.py", "import app\n");
    repo_.write(".venv/lib/site.py", "SITE = 1\n");
  }

  GitWorkspace open() {
    auto opened = open_git_workspace(repo_.root(), "HEAD");
    EXPECT_TRUE(opened) << message(opened.error());
    // After reporting a failure, an empty GitWorkspace lets the test report its other mismatches.
    return opened ? std::move(*opened) : GitWorkspace{};
  }

  TempGitRepo repo_;
};

TEST_F(GitWorkspaceTest, ConfigurationChangeKeepsTheChangesAsCollected) {
  repo_.commit("initial");
  // A comment-only edit still counts as a configuration change.
  repo_.write("pyproject.toml", "[tool.kelvon]\nexclude = [\"build\"]\n# changed\n");
  repo_.write("build/gen.py", "import pkg\n");
  repo_.remove("pkg/util.py");
  GitWorkspace opened = open();

  EXPECT_TRUE(opened.configuration_changed());
  EXPECT_EQ(opened.change_set.configuration_changes, Changes{testing::modified("pyproject.toml")});
  // No exclusion filter: the excluded change stays; no overlay for the deletion.
  EXPECT_EQ(opened.change_set.python_changes,
            (Changes{testing::modified("build/gen.py"), testing::deleted("pkg/util.py")}));
  // No overlay and no removed paths, even though pkg/util.py was deleted.
  EXPECT_TRUE(opened.workspace.overlay.empty());
  EXPECT_TRUE(opened.workspace.removed_paths.empty());
  EXPECT_EQ(opened.workspace.root, repo_.root());
}

TEST_F(GitWorkspaceTest, NoRemovedPathsLeaveTheOverlayEmpty) {
  repo_.commit("initial");
  repo_.write("app.py", "import pkg\n");
  repo_.write("new.py", "import app\n");
  repo_.write("build/gen.py", "import pkg\n");
  GitWorkspace opened = open();

  EXPECT_FALSE(opened.configuration_changed());
  EXPECT_EQ(opened.change_set.python_changes,
            (Changes{testing::modified("app.py"), testing::added("new.py")}));
  EXPECT_TRUE(opened.workspace.overlay.empty());
  EXPECT_TRUE(opened.workspace.removed_paths.empty());
  // Four Python files count: pkg/__init__.py, pkg/util.py, app.py and new.py; the excluded and
  // skipped files do not.
  EXPECT_EQ(opened.workspace.summary.python_files, 4u);
}

// The removed paths come in the changes' order (plain changes by path,
// then renames by their old path) and leave sorted by path text, where
// a.py comes before a/b.py. The rename out of the excluded folder turns
// into an addition, which must be sorted among the plain changes again.
TEST_F(GitWorkspaceTest, RemovedPathsAreSortedByTextWithoutExcludedOnes) {
  repo_.write("a.py", "A = 1\n");
  repo_.write("a/b.py", "import pkg.util\nB = 2\n");
  repo_.write("z.py", "import a.b\nZ = 3\n");
  repo_.write("build/old.py", "OLD = 4\n");
  repo_.commit("initial");
  repo_.git({"mv", "a/b.py", "c.py"});
  repo_.git({"mv", "build/gen.py", "gen.py"});
  repo_.remove("z.py");
  repo_.remove("a.py");
  repo_.remove("build/old.py");
  repo_.remove(".venv/lib/site.py");
  GitWorkspace opened = open();

  // The deletions of build/old.py and the .venv file are filtered out, and the move out of build
  // appears as the addition of gen.py.
  EXPECT_EQ(opened.change_set.python_changes,
            (Changes{testing::deleted("a.py"), testing::added("gen.py"), testing::deleted("z.py"),
                     testing::renamed("a/b.py", "c.py")}));
  // a/b.py enters as the old side of the rename; gen.py, an addition, removes nothing.
  const Paths expected = {"a.py", "a/b.py", "z.py"};
  ASSERT_EQ(opened.workspace.removed_paths.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Native strings are compared one by one, so both order and exact text are checked.
    EXPECT_EQ(opened.workspace.removed_paths[i].native(), expected[i].native());
  }
  EXPECT_EQ(keys_of(opened.workspace.overlay.placeholder_files), (Texts{"a.py", "a/b.py", "z.py"}));
}

TEST_F(GitWorkspaceTest, RenamedFileIsPutBackUnderItsOldName) {
  repo_.write("a.py", "VALUE = 1\n");
  repo_.write("main.py", "import a\n");
  repo_.commit("initial");
  repo_.git({"mv", "a.py", "b.py"});
  GitWorkspace opened = open();

  EXPECT_EQ(opened.change_set.python_changes, Changes{testing::renamed("a.py", "b.py")});
  EXPECT_EQ(opened.workspace.removed_paths, Paths{"a.py"});
  const RepositoryWorkspace& workspace = opened.workspace;
  // The placeholder keeps the old path's module, so main.py's import a still resolves.
  EXPECT_EQ(workspace.overlay.placeholder_files.at("a.py").module, "a");
  auto dependents = query_with_fallback(
      workspace, [&](index::IndexView& view) { return dependents_of(workspace, view, "a.py"); });
  ASSERT_TRUE(dependents) << message(dependents.error());
  EXPECT_EQ(*dependents, Texts{"main.py"});
}

TEST_F(GitWorkspaceTest, RemovedFileWithoutAModuleFailsTheOpen) {
  repo_.write("__init__.py", "");
  repo_.commit("initial");
  repo_.remove("__init__.py");
  auto opened = open_git_workspace(repo_.root(), "HEAD");
  ASSERT_FALSE(opened);
  // The root __init__.py names no module, so the overlay fails and the whole open fails with it.
  EXPECT_TRUE(opened.error().is<python::ModulePathError>()) << message(opened.error());
}

TEST(GitWorkspaceOpen, MissingRootFailsInGitBeforeAnyIndexOpens) {
  // The path does not exist, so Git collection reports RootInaccessible.
  auto opened = open_git_workspace("/nonexistent/kelvon-root", "HEAD");
  ASSERT_FALSE(opened);
  const auto* git = opened.error().get_if<git::GitError>();
  ASSERT_NE(git, nullptr) << message(opened.error());
  EXPECT_TRUE(git->is<git::GitError::RootInaccessible>()) << message(opened.error());
}

}  // namespace
}  // namespace kelvon::analysis
