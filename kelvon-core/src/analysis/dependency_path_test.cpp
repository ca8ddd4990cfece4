/*
 * Tests the dependency explanations end to end on temporary repositories. A plain tree indexed
 * into a custom cache covers path shape, tie-breaking, import sites, error messages and record
 * reads. A Git repository with a commit plus working-tree edits covers the change-set checks.
 * Results are compared as portable path text and as one rendered line per step. Every successful
 * explanation is also checked for steps that join consecutive path entries.
 */
#include "analysis/dependency_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/path_text.h"
#include "python/core_error.h"
#include "python/syntax/import_extraction.h"
#include "testing/counting_index_view.h"
#include "testing/git_repo.h"
#include "testing/temp_tree.h"

namespace kelvon::analysis {
namespace {

using index::IndexLocation;
using index::IndexView;
using python::CoreError;
using testing::TempGitRepo;
using testing::TempTree;
using Texts = std::vector<std::string>;

// Used both in assertion messages and as the exact text that error cases are compared against.
std::string message(const CoreError& error) { return python::display_core_error(error); }

// Portable text keeps expected paths written with forward slashes comparable on every platform.
Texts texts_of(const std::vector<std::filesystem::path>& paths) {
  Texts texts;
  for (const auto& path : paths) texts.push_back(portable_path_text(path));
  return texts;
}

std::string site(const index::LocatedImport& located) {
  return python::syntax::format_static_import(located.import) + "@" +
         std::to_string(located.location.line) + ":" + std::to_string(located.location.column);
}

// "dependent -> dependency: import a@1:8 ..." per step.
Texts steps_of(const DependencyExplanation& explanation) {
  Texts out;
  for (const DependencyEdge& step : explanation.steps) {
    std::string line =
        portable_path_text(step.dependent) + " -> " + portable_path_text(step.dependency) + ":";
    for (const index::LocatedImport& located : step.imports) {
      line += ' ';
      line += site(located);
    }
    out.push_back(line);
  }
  return out;
}

// Step i must join path[i] to path[i + 1].
void expect_steps_follow_the_path(const DependencyExplanation& explanation) {
  // One more file than steps. ASSERT ends the helper early so the loop below never indexes past
  // the end of path.
  ASSERT_EQ(explanation.steps.size() + 1, explanation.path.size());
  for (std::size_t i = 0; i < explanation.steps.size(); ++i) {
    EXPECT_EQ(explanation.steps[i].dependent, explanation.path[i]);
    EXPECT_EQ(explanation.steps[i].dependency, explanation.path[i + 1]);
    // A step with no import behind it would not explain anything, so every step must carry at
    // least one.
    EXPECT_FALSE(explanation.steps[i].imports.empty());
  }
}

// Import routes with ties, detours and a cycle, all ending in c.py.
class DependencyPathTest : public ::testing::Test {
 protected:
  // c.py is the common target. Its two assignments are the names direct.py imports from it.
  DependencyPathTest() {
    repo_.write("c.py", "VALUE = 1\nOTHER = 2\n");
    // Two routes of two steps; y comes first in the source, x first by text.
    repo_.write("a.py", "import y\nimport x\n");
    repo_.write("x.py", "import c\n");
    repo_.write("y.py", "import c\n");
    // b.py, a detour to c, is found before c but c is one step closer.
    repo_.write("short.py", "import b\nimport c\n");
    repo_.write("b.py", "import c\n");
    // m is expanded before n, so q (found from m) before p (found from n),
    // though p sorts first.
    repo_.write("top.py", "import m\nimport n\n");
    repo_.write("m.py", "import q\n");
    repo_.write("n.py", "import p\n");
    repo_.write("p.py", "import c\n");
    repo_.write("q.py", "import c\n");
    // The cycle lets loop2.py reach c.py while loop1.py is never entered twice.
    repo_.write("loop1.py", "import loop2\n");
    repo_.write("loop2.py", "import loop1\nimport c\n");
    repo_.write("pkg/__init__.py", "");
    repo_.write("pkg/mod.py", "import c\n");
    // A from-import of a submodule reaches pkg/mod.py, giving a chain through a file in a package.
    repo_.write("user.py", "from pkg import mod\n");
    // os is not a file in the tree, and notes.txt is not Python, so neither can appear in a path.
    repo_.write("direct.py", "import os\nimport c\nfrom c import (VALUE,\n    OTHER)\n");
    repo_.write("notes.txt", "not Python\n");
  }

  // The index goes into its own temporary tree, so each test starts from a fresh cache.
  RepositoryWorkspace open() {
    auto workspace =
        open_workspace(repo_.root(), IndexLocation{IndexLocation::Custom{cache_.root()}});
    EXPECT_TRUE(workspace) << message(workspace.error());
    return std::move(*workspace);
  }

  TempTree repo_{"kelvon-why"};
  TempTree cache_{"kelvon-cache"};
};

// The cases check that the path is shortest in steps and that, among equal lengths, the choice
// follows ascending dependency order and expansion order.
TEST_F(DependencyPathTest, ShortestPathWithTiesBrokenByDiscoveryOrder) {
  const RepositoryWorkspace workspace = open();
  struct Case {
    std::string changed;
    std::string affected;
    Texts path;
  };
  // Changed equal to affected yields a single file and no steps. The q.py case shows that the
  // search stops at an intermediate file when that file is the changed one.
  const std::vector<Case> cases = {
      {"c.py", "c.py", {"c.py"}},
      {"c.py", "a.py", {"a.py", "x.py", "c.py"}},
      {"c.py", "short.py", {"short.py", "c.py"}},
      {"c.py", "top.py", {"top.py", "m.py", "q.py", "c.py"}},
      {"c.py", "loop1.py", {"loop1.py", "loop2.py", "c.py"}},
      {"c.py", "user.py", {"user.py", "pkg/mod.py", "c.py"}},
      {"q.py", "top.py", {"top.py", "m.py", "q.py"}},
  };
  for (const Case& c : cases) {
    auto explanation = explain_files(workspace, c.changed, c.affected);
    ASSERT_TRUE(explanation) << c.affected << ": " << message(explanation.error());
    EXPECT_EQ(explanation->changed, c.changed);
    EXPECT_EQ(explanation->affected, c.affected);
    EXPECT_EQ(texts_of(explanation->path), c.path) << c.affected;
    expect_steps_follow_the_path(*explanation);
  }
}

TEST_F(DependencyPathTest, DirectImportCarriesItsStoredImportSites) {
  // The os import is left out of the step, since it does not lead to c.py.
  auto explanation = explain_files(open(), "c.py", "direct.py");
  ASSERT_TRUE(explanation) << message(explanation.error());
  EXPECT_EQ(texts_of(explanation->path), (Texts{"direct.py", "c.py"}));
  EXPECT_EQ(steps_of(*explanation),
            Texts{"direct.py -> c.py: import c@2:8 from c import VALUE@3:16 "
                  "from c import OTHER@4:5"});
}

// The message puts the affected file before the changed one, reading in the direction of the
// search.
TEST_F(DependencyPathTest, NoPathNamesTheAffectedFileFirst) {
  const RepositoryWorkspace workspace = open();
  // c.py is reached from a.py, not the other way; loop1.py's cycle never
  // reaches top.py.
  const std::vector<std::pair<std::string, std::string>> cases = {{"a.py", "c.py"},
                                                                  {"top.py", "loop1.py"}};
  for (const auto& [changed, affected] : cases) {
    auto explanation = explain_files(workspace, changed, affected);
    ASSERT_FALSE(explanation) << affected;
    EXPECT_TRUE(explanation.error().is<CoreError::NoDependencyPath>());
    EXPECT_EQ(message(explanation.error()), "no dependency path exists from `" + affected +
                                                "` to changed file `" + changed + "`");
  }
}

TEST_F(DependencyPathTest, FilesMustBeIndexed) {
  const RepositoryWorkspace workspace = open();
  TempTree elsewhere("kelvon-outside");
  const std::filesystem::path outside = elsewhere.write("other.py", "");
  struct Case {
    std::filesystem::path changed;
    std::filesystem::path affected;
    std::string error;
  };
  // Each case fails on the changed file if it is bad, otherwise on the affected one. The outside
  // case passes a valid changed file so that the affected check is reached.
  const std::vector<Case> cases = {
      {"gone.py", "a.py", "input file `gone.py` does not exist or cannot be read"},
      {"c.py", outside,
       "input file `" + outside.string() + "` is outside repository `" + repo_.root().string() +
           "`"},
      {"notes.txt", "a.py", "Python file `notes.txt` was not indexed in this repository"},
  };
  for (const Case& c : cases) {
    auto explanation = explain_files(workspace, c.changed, c.affected);
    ASSERT_FALSE(explanation) << c.error;
    EXPECT_EQ(message(explanation.error()), c.error);
  }
  // The changed path is taken lexically, so a missing one is only unknown
  // to the index.
  auto unknown = explain_dependency(workspace, "./gone.py", "a.py");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message(unknown.error()), "Python file `gone.py` was not indexed in this repository");
}

// The steps read again the records the search read; a query decodes each
// once. p.py is discovered but never expanded, since c.py is found first.
TEST_F(DependencyPathTest, EachRecordIsReadOnce) {
  const RepositoryWorkspace workspace = open();
  // with_index_view is called directly, so the counts cover this one view.
  auto result = index::with_index_view(
      workspace.index, [&](IndexView& view) -> std::expected<DependencyExplanation, CoreError> {
        testing::CountingIndexView counting(view);
        auto explanation = find_dependency_path(workspace, counting, "c.py", "top.py");
        Texts read;
        for (const auto& [path, count] : counting.reads()) {
          read.push_back(path);
          EXPECT_EQ(count, 1) << path;
        }
        EXPECT_EQ(read, (Texts{"c.py", "m.py", "n.py", "q.py", "top.py"}));
        return explanation;
      });
  ASSERT_TRUE(result) << message(result.error());
  EXPECT_EQ(texts_of(result->path), (Texts{"top.py", "m.py", "q.py", "c.py"}));
}

// Every open here is at the Default location: ctest points XDG_CACHE_HOME
// into the build folder.
class GitDependencyPathTest : public ::testing::Test {
 protected:
  // lib.py is two steps from app.py, and old.py is imported only by user.py. This gives a rename a
  // former importer.
  GitDependencyPathTest() {
    repo_.write("lib.py", "VALUE = 1\n");
    repo_.write("mid.py", "import lib\n");
    repo_.write("app.py", "import mid\n");
    repo_.write("old.py", "OLD = 1\n");
    repo_.write("user.py", "import old\n");
    repo_.commit("initial");
  }

  // A failed open yields an empty workspace, so the test goes on to fail on its own assertions
  // instead of stopping here.
  GitWorkspace open() {
    auto opened = open_git_workspace(repo_.root(), "HEAD");
    EXPECT_TRUE(opened) << message(opened.error());
    return opened ? std::move(*opened) : GitWorkspace{};
  }

  TempGitRepo repo_;
};

// After the edit to lib.py and the staged rename, the change set holds lib.py, old.py and new.py,
// but not mid.py.
TEST_F(GitDependencyPathTest, ChangedFileMustBeAmongBothSidesOfTheChanges) {
  repo_.write("lib.py", "VALUE = 2\n");
  repo_.git({"mv", "old.py", "new.py"});
  const GitWorkspace opened = open();
  struct Case {
    std::filesystem::path changed;
    std::string affected;
    Texts path;  // empty: fails with `error`
    std::string error;
  };
  // lib.py is spelled three ways that all normalize to the same member. new.py is a member, but
  // nothing imports it. mid.py is reported in its normalized form.
  const std::vector<Case> cases = {
      {"lib.py", "app.py", {"app.py", "mid.py", "lib.py"}, ""},
      {"./lib.py", "app.py", {"app.py", "mid.py", "lib.py"}, ""},
      {repo_.path("lib.py"), "app.py", {"app.py", "mid.py", "lib.py"}, ""},
      // The old side of the rename is put back by the overlay.
      {"old.py", "user.py", {"user.py", "old.py"}, ""},
      {"new.py",
       "user.py",
       {},
       "no dependency path exists from `user.py` to changed file `new.py`"},
      {"./mid.py",
       "app.py",
       {},
       "changed file `mid.py` is not part of the Git change set selected against base `HEAD`"},
      {"../lib.py",
       "app.py",
       {},
       "input file `../lib.py` is outside repository `" + repo_.root().string() + "`"},
  };
  for (const Case& c : cases) {
    auto explanation = explain_git_change(opened, c.changed, c.affected);
    // An empty expected path marks a case that must fail with exactly the given message.
    if (c.path.empty()) {
      ASSERT_FALSE(explanation) << c.changed;
      EXPECT_EQ(message(explanation.error()), c.error);
      continue;
    }
    ASSERT_TRUE(explanation) << c.changed << ": " << message(explanation.error());
    // Only the portable text of the changed path is compared, since the absolute spelling comes
    // back as "lib.py".
    EXPECT_EQ(portable_path_text(explanation->changed), portable_path_text(c.path.back()));
    EXPECT_EQ(texts_of(explanation->path), c.path) << c.changed;
    expect_steps_follow_the_path(*explanation);
  }
}

TEST_F(GitDependencyPathTest, DeletedFileIsReachedThroughItsFormerImporters) {
  // The deletion is left uncommitted, so lib.py is gone from the working tree while mid.py still
  // imports it.
  repo_.remove("lib.py");
  const GitWorkspace opened = open();
  auto explanation = explain_git_change(opened, "lib.py", "app.py");
  ASSERT_TRUE(explanation) << message(explanation.error());
  EXPECT_EQ(texts_of(explanation->path), (Texts{"app.py", "mid.py", "lib.py"}));
  EXPECT_EQ(steps_of(*explanation),
            (Texts{"app.py -> mid.py: import mid@1:8", "mid.py -> lib.py: import lib@1:8"}));
}

// Adding pyproject.toml changes the configuration. The edit to lib.py puts a Python file in the
// change set as well.
TEST_F(GitDependencyPathTest, ConfigurationChangeMakesExplanationsUnavailable) {
  repo_.write("pyproject.toml", "[tool.kelvon]\n");
  repo_.write("lib.py", "VALUE = 2\n");
  const GitWorkspace opened = open();
  ASSERT_TRUE(opened.configuration_changed());
  // Neither file is looked at.
  for (const char* changed : {"lib.py", "../nowhere.py"}) {
    auto explanation = explain_git_change(opened, changed, "app.py");
    ASSERT_FALSE(explanation) << changed;
    EXPECT_EQ(message(explanation.error()),
              "Git-aware dependency explanations are unavailable because repository "
              "configuration changed; run full validation");
  }
}

}  // namespace
}  // namespace kelvon::analysis
