/*
 * Tests a workspace opened over a temporary Git repository, with its index kept in a store file
 * under a temporary cache directory. They cover how user-named paths are resolved, how lookups
 * consult the overlay before the index, and how queries fall back to a scan in memory. Each
 * fixture test starts from the same four committed Python files. A test makes the store
 * unavailable by holding it read-write through a second Store, which forces the fallback path.
 */
#include "analysis/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/path_text.h"
#include "index/store.h"
#include "python/core_error.h"
#include "testing/git_repo.h"
#include "testing/temp_tree.h"

namespace kelvon::analysis {
namespace {

using index::IndexLocation;
using index::IndexSource;
using index::IndexView;
using python::CoreError;
using testing::TempGitRepo;
using testing::TempTree;

// Renders the error as the user would see it, so assertions can compare whole messages or
// prefixes.
std::string message(const CoreError& error) { return python::display_core_error(error); }

class WorkspaceTest : public ::testing::Test {
 protected:
  // app.py imports pkg.util and tests/test_app.py imports app, so pkg/util.py has app.py as a
  // dependent and app.py has the test as one; the commit gives the Git base.
  WorkspaceTest() {
    repo_.write("pkg/__init__.py", "");
    repo_.write("pkg/util.py", "import os\n");
    repo_.write("app.py", "import pkg.util\n");
    repo_.write("tests/test_app.py", "import app\n");
    repo_.commit("initial");
  }

  // The Custom location keeps the store under cache_, so the workspace's index is the Store
  // alternative, and store_file can name its file.
  RepositoryWorkspace open() {
    auto workspace =
        open_workspace(repo_.root(), IndexLocation{IndexLocation::Custom{cache_.root()}});
    EXPECT_TRUE(workspace) << message(workspace.error());
    return std::move(*workspace);
  }

  // std::get throws std::bad_variant_access when the index is not the Store alternative, so this
  // suits only workspaces opened with a store location.
  std::filesystem::path store_file(const RepositoryWorkspace& workspace) {
    return std::get<IndexSource::Store>(workspace.index.value).file;
  }

  TempGitRepo repo_;
  TempTree cache_{"kelvon-cache"};
};

// With no configured source roots the root itself is the only one, spelled as an empty path; all
// four fixture files are counted.
TEST_F(WorkspaceTest, OpensFromTheIndexWithAnEmptyOverlay) {
  RepositoryWorkspace workspace = open();
  EXPECT_EQ(workspace.root, repo_.root());
  EXPECT_TRUE(std::holds_alternative<IndexSource::Store>(workspace.index.value));
  EXPECT_EQ(workspace.source_roots, std::vector<std::filesystem::path>{""});
  EXPECT_EQ(workspace.summary.python_files, 4u);
  EXPECT_TRUE(workspace.overlay.empty());
}

// The path does not exist, so canonicalising fails before any index is touched; the message keeps
// the relative text and appends the system's reason after the colon.
TEST(WorkspaceOpen, MissingRootNamesTheRootAsGiven) {
  auto workspace = open_workspace("no/such/root", IndexLocation{IndexLocation::Disabled{}});
  ASSERT_FALSE(workspace);
  ASSERT_TRUE(workspace.error().is<CoreError::CanonicalizeRoot>());
  EXPECT_TRUE(message(workspace.error())
                  .starts_with("unable to canonicalize repository root `no/such/root`: "));
}

// "./pkg/../app.py" resolves through the file system to app.py and is indexed; "." resolves to the
// root itself, an empty relative path, which is no indexed file; "pkg" exists but is a directory.
// A missing file fails as unreadable before the index is asked.
TEST_F(WorkspaceTest, InputFilesAreTakenFromTheRepositoryRoot) {
  RepositoryWorkspace workspace = open();
  // The current directory is elsewhere: a relative input still means the root's file.
  EXPECT_EQ(resolve_input_file(workspace, "pkg/util.py").value(), "pkg/util.py");
  EXPECT_EQ(resolve_input_file(workspace, repo_.path("app.py")).value(), "app.py");
  EXPECT_EQ(indexed_input_file(workspace, "./pkg/../app.py").value(), "app.py");

  auto root = indexed_input_file(workspace, ".");
  ASSERT_FALSE(root);
  EXPECT_EQ(message(root.error()), "Python file `` was not indexed in this repository");
  auto directory = indexed_input_file(workspace, "pkg");
  ASSERT_FALSE(directory);
  EXPECT_EQ(message(directory.error()), "Python file `pkg` was not indexed in this repository");

  auto missing = indexed_input_file(workspace, "gone.py");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()), "input file `gone.py` does not exist or cannot be read");
}

// link.py points inside the repository and yields its target's relative path; out.py points
// outside, so it is rejected with the root named; dangling.py has no target, so it is unreadable
// rather than outside.
TEST_F(WorkspaceTest, SymbolicLinksAreFollowedToTheirTargets) {
  TempTree elsewhere("kelvon-outside");
  const auto outside_file = elsewhere.write("other.py", "");
  std::filesystem::create_symlink("pkg/util.py", repo_.path("link.py"));
  std::filesystem::create_symlink(outside_file, repo_.path("out.py"));
  std::filesystem::create_symlink("nowhere.py", repo_.path("dangling.py"));
  RepositoryWorkspace workspace = open();

  EXPECT_EQ(resolve_input_file(workspace, "link.py").value(), "pkg/util.py");
  auto out = resolve_input_file(workspace, "out.py");
  ASSERT_FALSE(out);
  EXPECT_EQ(message(out.error()),
            "input file `out.py` is outside repository `" + repo_.root().string() + "`");
  auto dangling = resolve_input_file(workspace, "dangling.py");
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().is<CoreError::InputFileUnreadable>());
}

// Unlike resolve_input_file, these cases show a `..` step rejected even where it would stay
// inside, and the root itself, "." and "" rejected as naming nothing below it.
TEST_F(WorkspaceTest, NormalizesPathsWithoutTheFileSystem) {
  RepositoryWorkspace workspace = open();
  struct Case {
    std::filesystem::path input;
    std::optional<std::filesystem::path> expected;  // none: outside the repository
  };
  const std::vector<Case> cases = {
      {"./pkg/./mod.py", "pkg/mod.py"},
      {"pkg//gone.py", "pkg/gone.py"},
      {repo_.root() / "gone/away.py", "gone/away.py"},
      {"pkg/../mod.py", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {repo_.root(), std::nullopt},
      {repo_.root() / "../x.py", std::nullopt},
      {"/elsewhere/x.py", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = normalize_repository_path(workspace, c.input);
    if (c.expected) {
      ASSERT_TRUE(result) << c.input << ": " << message(result.error());
      // Comparing native text matters because filesystem::path equality compares element by
      // element, which would count "pkg//gone.py" as equal to "pkg/gone.py".
      EXPECT_EQ(result->native(), c.expected->native()) << c.input;
    } else {
      ASSERT_FALSE(result) << c.input;
      EXPECT_TRUE(result.error().is<CoreError::InputFileOutsideRepository>()) << c.input;
    }
  }
}

TEST_F(WorkspaceTest, LookupsConsultTheOverlayFirst) {
  RepositoryWorkspace workspace = open();
  index::StoredFile placeholder;
  placeholder.path = "pkg/gone.py";
  placeholder.module = "pkg.gone";
  placeholder.is_test = true;
  workspace.overlay.placeholder_files["pkg/gone.py"] = placeholder;
  index::StoredFile reresolved;
  reresolved.path = "app.py";
  reresolved.module = "app-reresolved";
  workspace.overlay.reresolved_files["app.py"] = reresolved;
  workspace.overlay.added_dependents["pkg/gone.py"] = {"app.py"};
  workspace.overlay.removed_dependents["pkg/util.py"] = {"app.py"};
  workspace.overlay.added_dependents["pkg/util.py"] = {"zzz.py"};
  workspace.overlay.added_module_paths["pkg.gone"] = {"pkg/gone.py"};
  workspace.overlay.added_module_paths["pkg.util"] = {"pkg/util.py", "pkg/util2.py"};

  auto result =
      query_with_fallback(workspace, [&](IndexView& view) -> std::expected<bool, CoreError> {
        EXPECT_EQ(lookup_file(workspace, view, "app.py")->module, "app-reresolved");
        EXPECT_EQ(lookup_file(workspace, view, "pkg/gone.py")->module, "pkg.gone");
        EXPECT_EQ(lookup_file(workspace, view, "pkg/util.py")->module, "pkg.util");
        auto missing = lookup_file(workspace, view, "pkg/none.py");
        EXPECT_TRUE(!missing && missing.error().is<CoreError::FileNotIndexed>());

        EXPECT_EQ(dependents_of(workspace, view, "pkg/gone.py").value(),
                  std::vector<std::string>{"app.py"});
        // The index gives {app.py}; the overlay removes app.py and adds zzz.py, which leaves
        // {zzz.py}.
        EXPECT_EQ(dependents_of(workspace, view, "pkg/util.py").value(),
                  std::vector<std::string>{"zzz.py"});
        // app.py has no overlay entries, so the index's dependents pass through unchanged.
        EXPECT_EQ(dependents_of(workspace, view, "app.py").value(),
                  std::vector<std::string>{"tests/test_app.py"});
        EXPECT_TRUE(dependents_of(workspace, view, "nothing.py")->empty());

        // The index provides pkg/util.py and the overlay adds it again with pkg/util2.py; the
        // duplicate appears once.
        EXPECT_EQ(module_file_paths(workspace, view, "pkg.util").value(),
                  (std::vector<std::string>{"pkg/util.py", "pkg/util2.py"}));
        EXPECT_TRUE(module_file_paths(workspace, view, "nothing")->empty());
        // The match comes from the placeholder alone, since the index has no pkg.gone.
        auto match = first_module_match(workspace, view, "pkg.gone");
        EXPECT_TRUE(match && *match && (*match)->first == "pkg.gone" &&
                    (*match)->second == "pkg/gone.py");
        // An unprovided module is an empty optional inside a success, not an error.
        EXPECT_EQ(first_module_match(workspace, view, "nothing").value(), std::nullopt);
        // A placeholder counts as indexed for require_indexed_file.
        EXPECT_EQ(require_indexed_file(workspace, view, "pkg/gone.py").value(), "pkg/gone.py");
        return true;
      });
  EXPECT_TRUE(result);
  // The test flag and the list are the index's: a placeholder test never shows.
  EXPECT_EQ(all_test_files(workspace).value(),
            std::vector<std::filesystem::path>{"tests/test_app.py"});
}

// Shows the fallback answering while another opener holds the store read-write: a direct view
// fails with IndexUnavailable, while the fallback gives the same dependents as before.
TEST_F(WorkspaceTest, QueriesAnswerFromMemoryWhileAnotherProcessHoldsTheStore) {
  RepositoryWorkspace workspace = open();
  const auto query = [&](IndexView& view) -> std::expected<std::vector<std::string>, CoreError> {
    return dependents_of(workspace, view, "pkg/util.py");
  };
  auto before = query_with_fallback(workspace, query);
  ASSERT_TRUE(before);
  {
    auto holder = index::Store::open_read_write(store_file(workspace));
    ASSERT_TRUE(holder) << holder.error();
    auto direct = index::with_index_view(workspace.index, query);
    ASSERT_FALSE(direct);
    EXPECT_TRUE(direct.error().is<CoreError::IndexUnavailable>());

    auto during = query_with_fallback(workspace, query);
    ASSERT_TRUE(during) << message(during.error());
    EXPECT_EQ(*during, *before);
    // all_test_files also reaches the store and gets its answer through the fallback here.
    EXPECT_EQ(all_test_files(workspace).value(),
              std::vector<std::filesystem::path>{"tests/test_app.py"});
  }
  // After the holder is released, the workspace still refers to the same store file and a direct
  // view works again, so the fallback replaced nothing in the workspace.
  EXPECT_EQ(store_file(workspace), std::get<IndexSource::Store>(workspace.index.value).file);
  EXPECT_TRUE(index::with_index_view(workspace.index, query));
}

// A query error other than IndexUnavailable is returned from the first run without any rebuild.
TEST_F(WorkspaceTest, OnlyAnUnavailableIndexIsRetried) {
  RepositoryWorkspace workspace = open();
  int runs = 0;
  auto result = query_with_fallback(workspace, [&](IndexView&) -> std::expected<int, CoreError> {
    ++runs;
    return std::unexpected(CoreError::NoChangeSource{});
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(runs, 1);

  // A rebuild that fails reports its own error, not the unavailable index.
  repo_.remove("pkg");
  repo_.remove("app.py");
  repo_.remove("tests");
  runs = 0;
  auto failed = query_with_fallback(workspace, [&](IndexView&) -> std::expected<int, CoreError> {
    ++runs;
    return std::unexpected(CoreError::IndexUnavailable{"gone"});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(failed.error().is<CoreError::NoPythonFiles>()) << message(failed.error());
}

// A configured source root that only removed files ever held: the first
// open saw it through the removed paths, and so must the rebuild in memory.
TEST(WorkspaceFallback, RebuildKnowsTheRemovedPaths) {
  // The configuration names lib and app as source roots, but lib's only file is removed from disk;
  // opening succeeds only because lib/old.py is passed as a removed path.
  TempGitRepo repo;
  repo.write("pyproject.toml", "[tool.kelvon]\nsource-roots = [\"lib\", \"app\"]\n");
  repo.write("lib/old.py", "");
  repo.write("app/main.py", "import old\n");
  repo.commit("initial");
  repo.remove("lib");
  TempTree cache("kelvon-cache");
  const std::vector<std::filesystem::path> removed = {"lib/old.py"};
  auto opened = index::open_repository_index(
      repo.root(), IndexLocation{IndexLocation::Custom{cache.root()}}, removed);
  ASSERT_TRUE(opened) << message(opened.error());
  // Aggregate order is index, root, source_roots, test_roots, summary, overlay, removed_paths.
  RepositoryWorkspace workspace{std::move(opened->source), repo.root(),
                                opened->source_roots,      opened->test_roots,
                                opened->summary,           GitOverlay{},
                                removed};

  // Holding the store makes all_test_files go through the in-memory rebuild.
  auto holder =
      index::Store::open_read_write(std::get<IndexSource::Store>(workspace.index.value).file);
  ASSERT_TRUE(holder) << holder.error();
  auto tests = all_test_files(workspace);
  EXPECT_TRUE(tests) << message(tests.error());

  // Without the removed paths the rebuild no longer sees lib, and its error names that root.
  workspace.removed_paths.clear();
  auto without = all_test_files(workspace);
  ASSERT_FALSE(without);
  EXPECT_TRUE(message(without.error()).find("`lib`") != std::string::npos)
      << message(without.error());
}

}  // namespace
}  // namespace kelvon::analysis
