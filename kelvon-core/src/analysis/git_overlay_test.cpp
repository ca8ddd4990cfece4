/*
 * Tests the overlay on temporary trees that stand in for a working tree after files were removed
 * since a base. open builds a workspace as a Git-aware open would, with the removed paths known,
 * and overlay_of runs apply_workspace_overlay on it, leaving the caller to store the result. The
 * cases compare placeholders, added modules, re-resolved importers and dependent changes against
 * hand-built expectations, where relevant at both a disabled and a custom index location. One case
 * drives apply_git_overlay directly on an in-memory view whose edges disagree with its records.
 */
#include "analysis/git_overlay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "index/index_open.h"
#include "index/scan.h"
#include "index/store.h"
#include "python/core_error.h"
#include "testing/temp_tree.h"

namespace kelvon::analysis {
namespace {

using index::IndexLocation;
using index::IndexSource;
using index::IndexView;
using index::StoredFile;
using python::CoreError;
using testing::TempTree;
using Paths = std::vector<std::filesystem::path>;
using Texts = std::vector<std::string>;

// BLAKE3 of no bytes.
constexpr std::string_view EMPTY_DIGEST =
    "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Renders the error as the user sees it, both for failure output and for exact message checks.
std::string message(const CoreError& error) { return python::display_core_error(error); }

// Keys come out in the map's own iteration order, so comparing with a Texts list checks order as
// well as membership.
template <typename Map>
Texts keys_of(const Map& map) {
  Texts keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Builds the expected placeholder independently of placeholder_file, with the digest of no bytes
// as its hash.
StoredFile placeholder(std::string path, std::string module, bool is_package, bool is_test) {
  StoredFile file;
  file.path = std::move(path);
  file.module = std::move(module);
  file.is_package = is_package;
  file.is_test = is_test;
  file.content_hash = std::string(EMPTY_DIGEST);
  return file;
}

// The tree stands for a working tree from which files were removed since
// a base; the overlay needs no Git.
class GitOverlayTest : public ::testing::Test {
 protected:
  // Opens the tree as a Git-aware open would, the removed paths known.
  RepositoryWorkspace open(const Paths& removed,
                           IndexLocation location = IndexLocation{IndexLocation::Disabled{}}) {
    // Passing the removed paths lets a source or test root that only a removed file held be
    // accepted, as the roots tests rely on.
    auto opened = index::open_repository_index(tree_.root(), location, removed);
    EXPECT_TRUE(opened) << message(opened.error());
    // The overlay starts empty; each test assigns the result of overlay_of when it needs one.
    return RepositoryWorkspace{std::move(opened->source),
                               tree_.root(),
                               opened->source_roots,
                               opened->test_roots,
                               opened->summary,
                               GitOverlay{},
                               removed};
  }

  GitOverlay overlay_of(const RepositoryWorkspace& workspace) {
    auto overlay = apply_workspace_overlay(workspace, workspace.removed_paths);
    EXPECT_TRUE(overlay) << message(overlay.error());
    // After reporting a failure, an empty overlay lets the test go on and report its other
    // mismatches.
    return overlay ? std::move(*overlay) : GitOverlay{};
  }

  // The record a scan makes of the file as the tree holds it now.
  StoredFile scanned(const std::string& path_text) {
    // Scans with no removed paths and no exclusions; called before a deletion, it gives the record
    // the overlay should reproduce.
    auto snapshot = index::scan_repository_snapshot(tree_.root(), {}, {});
    EXPECT_TRUE(snapshot) << message(snapshot.error());
    return snapshot ? snapshot->files.at(path_text) : StoredFile{};
  }

  std::expected<Texts, CoreError> dependents(const RepositoryWorkspace& workspace,
                                             std::string_view path_text) {
    // Runs dependents_of through query_with_fallback, the same route production queries take.
    return query_with_fallback(
        workspace, [&](IndexView& view) { return dependents_of(workspace, view, path_text); });
  }

  // The repository tree and a separate cache tree, so the Custom index location stays outside the
  // repository.
  TempTree tree_{"kelvon-overlay"};
  TempTree cache_{"kelvon-cache"};
};

// app.py is scanned while pkg/util.py exists, then the file is deleted, so before is the record
// the overlay must restore.
TEST_F(GitOverlayTest, DeletedModuleIsPutBackUnderItsImporter) {
  tree_.write("pkg/__init__.py", "");
  tree_.write("pkg/util.py", "import os\n");
  tree_.write("app.py", "import pkg.util\nfrom pkg import util\n");
  tree_.write("other.py", "import pkg\n");
  const StoredFile before = scanned("app.py");
  std::filesystem::remove(tree_.path("pkg/util.py"));

  // Both an unindexed open and a stored index must produce the same overlay.
  for (const IndexLocation& location : {IndexLocation{IndexLocation::Disabled{}},
                                        IndexLocation{IndexLocation::Custom{cache_.root()}}}) {
    RepositoryWorkspace workspace = open({"pkg/util.py"}, location);
    // Without the overlay, the deleted file has no dependents at all.
    EXPECT_TRUE(dependents(workspace, "pkg/util.py")->empty());
    workspace.overlay = overlay_of(workspace);
    const GitOverlay& overlay = workspace.overlay;

    EXPECT_EQ(overlay.placeholder_files,
              (TextMap<StoredFile>{
                  {"pkg/util.py", placeholder("pkg/util.py", "pkg.util", false, false)}}));
    EXPECT_EQ(overlay.added_module_paths, (TextMap<TextSet>{{"pkg.util", {"pkg/util.py"}}}));
    // other.py never named pkg.util, so it is left alone.
    EXPECT_EQ(keys_of(overlay.reresolved_files), Texts{"app.py"});
    // Both imports stand behind the restored edge, as before the deletion.
    EXPECT_EQ(overlay.reresolved_files.at("app.py"), before);
    // Guards the restored edge's content: both of app.py's imports sit behind pkg/util.py.
    EXPECT_EQ(before.dependencies.at("pkg/util.py").size(), 2u);
    EXPECT_EQ(overlay.added_dependents, (TextMap<TextSet>{{"pkg/util.py", {"app.py"}}}));
    EXPECT_TRUE(overlay.removed_dependents.empty());
    // Once the overlay is in the workspace, dependents_of answers app.py for the deleted path.
    EXPECT_EQ(dependents(workspace, "pkg/util.py").value(), Texts{"app.py"});
  }
}

TEST_F(GitOverlayTest, PathIndexedAgainGetsNoPlaceholder) {
  // Moved away, and a new file created where it was.
  tree_.write("pkg/util.py", "VALUE = 2\n");
  tree_.write("app.py", "import pkg.util\n");
  // pkg/util.py still exists at the removed path, so the index has a record and no placeholder,
  // module or importer is added.
  RepositoryWorkspace workspace = open({"pkg/util.py"});
  EXPECT_TRUE(overlay_of(workspace).empty());
}

TEST_F(GitOverlayTest, PlaceholdersCarryTheMappingOfTheRemovedPath) {
  // checks is a configured test root that no remaining file lies under.
  tree_.write("pyproject.toml", "[tool.kelvon]\ntest-roots = [\"checks\"]\n");
  tree_.write("pkg/a.py", "");
  tree_.write("app.py", "from pkg import a\n");
  tree_.write("tests/test_app.py", "import app\n");
  // checks/ held only the removed file, so only the removed path keeps the
  // configured test root valid.
  RepositoryWorkspace workspace =
      open({"checks/verify.py", "pkg/__init__.py", "tests/test_util.py"});
  workspace.overlay = overlay_of(workspace);

  // Each placeholder carries the mapping of its path: checks/verify.py is a test through the
  // configured root, and pkg/__init__.py is a package named pkg.
  EXPECT_EQ(
      workspace.overlay.placeholder_files,
      (TextMap<StoredFile>{
          {"checks/verify.py", placeholder("checks/verify.py", "checks.verify", false, true)},
          {"pkg/__init__.py", placeholder("pkg/__init__.py", "pkg", true, false)},
          {"tests/test_util.py", placeholder("tests/test_util.py", "tests.test_util", false, true)},
      }));
  // With pkg known again, from pkg import a also depends on pkg/__init__.py besides pkg/a.py.
  EXPECT_EQ(keys_of(workspace.overlay.reresolved_files.at("app.py").dependencies),
            (Texts{"pkg/__init__.py", "pkg/a.py"}));
  // Test files are the index's: removed tests are never listed.
  EXPECT_EQ(all_test_files(workspace).value(), Paths{"tests/test_app.py"});
}

TEST_F(GitOverlayTest, SkippedOrExcludedPathsGetNoPlaceholder) {
  tree_.write("pyproject.toml", "[tool.kelvon]\nexclude = [\"build\"]\n");
  tree_.write("app.py", "import build.gen\n");
  // Each path is skipped or excluded: .venv and __pycache__ are skipped, build is excluded by the
  // configuration.
  RepositoryWorkspace workspace = open({".venv/lib/x.py", "build/gen.py", "pkg/__pycache__/m.py"});
  workspace.overlay = overlay_of(workspace);
  EXPECT_TRUE(workspace.overlay.empty());

  // No placeholder answers for the excluded path, so looking it up still fails with
  // FileNotIndexed.
  auto lookup = query_with_fallback(
      workspace, [&](IndexView& view) { return lookup_file(workspace, view, "build/gen.py"); });
  ASSERT_FALSE(lookup);
  EXPECT_TRUE(lookup.error().is<CoreError::FileNotIndexed>());
}

TEST_F(GitOverlayTest, RemovedPathWithoutAModuleFailsTheOverlay) {
  tree_.write("app.py", "");
  // Opened with no removed paths; each case passes its own list to apply_workspace_overlay.
  RepositoryWorkspace workspace = open({});
  struct Case {
    std::filesystem::path removed;
    std::string error;
  };
  const std::vector<Case> cases = {
      // A package file at the root names no module.
      {"__init__.py", "Python path `__init__.py` does not identify an importable module"},
      {"../gone.py",
       "input file `../gone.py` is outside repository `" + tree_.root().string() + "`"},
      {"/elsewhere/gone.py",
       "input file `/elsewhere/gone.py` is outside repository `" + tree_.root().string() + "`"},
  };
  for (const Case& c : cases) {
    // A path that maps well first: the failure still ends the whole overlay.
    const Paths removed = {"a.py", c.removed};
    auto overlay = apply_workspace_overlay(workspace, removed);
    ASSERT_FALSE(overlay) << c.removed;
    EXPECT_EQ(message(overlay.error()), c.error);
  }
  // On its own, the root __init__.py fails with a ModulePathError rather than an index or
  // configuration error.
  auto overlay = apply_workspace_overlay(workspace, Paths{"__init__.py"});
  ASSERT_FALSE(overlay);
  EXPECT_TRUE(overlay.error().is<python::ModulePathError>());
}

TEST_F(GitOverlayTest, TwoRemovedFilesOfOneModuleBothBecomeDependencies) {
  tree_.write("app.py", "import pkg\n");
  // pkg.py and pkg/__init__.py both map to module pkg, so both join one added_module_paths entry.
  RepositoryWorkspace workspace = open({"pkg.py", "pkg/__init__.py"});
  const GitOverlay overlay = overlay_of(workspace);
  EXPECT_EQ(overlay.added_module_paths, (TextMap<TextSet>{{"pkg", {"pkg.py", "pkg/__init__.py"}}}));
  // import pkg resolves to both files, so app.py gains two dependency keys and is a dependent of
  // each.
  EXPECT_EQ(keys_of(overlay.reresolved_files.at("app.py").dependencies),
            (Texts{"pkg.py", "pkg/__init__.py"}));
  EXPECT_EQ(overlay.added_dependents,
            (TextMap<TextSet>{{"pkg.py", {"app.py"}}, {"pkg/__init__.py", {"app.py"}}}));
}

// An index that still holds edges to pkg/util.py and pkg/other.py, though
// neither file has a record: re-resolution keeps the first edge and drops
// the second. app.py comes out with the keys it had and is entered all
// the same.
TEST_F(GitOverlayTest, DependentsChangeByTheDifferenceOfDependencyKeys) {
  tree_.write("pkg/__init__.py", "");
  tree_.write("pkg/util.py", "");
  tree_.write("pkg/other.py", "");
  tree_.write("app.py", "import pkg.util\n");
  tree_.write("user.py", "import pkg.util\nimport pkg.other\n");
  // The scan builds the edges, then the two records are erased and the derived maps rebuilt,
  // leaving edges that point at files without records.
  auto snapshot = index::scan_repository_snapshot(tree_.root(), {}, {});
  ASSERT_TRUE(snapshot) << message(snapshot.error());
  snapshot->files.erase("pkg/util.py");
  snapshot->files.erase("pkg/other.py");
  index::rebuild_derived_maps(*snapshot);

  RepositoryWorkspace workspace;
  workspace.index = IndexSource{IndexSource::Memory{std::move(*snapshot)}};
  workspace.root = tree_.root();
  // The empty source root is the repository root, so pkg.util maps from pkg/util.py.
  workspace.source_roots = {""};
  const Paths removed = {"pkg/util.py"};
  auto matcher = python::build_exclusion_matcher({});
  ASSERT_TRUE(matcher);
  const python::RepositoryRoots roots{{""}, {}};
  // A view over the snapshot directly, bypassing query_with_fallback and the configuration reload.
  index::MemoryIndexView view(std::get<IndexSource::Memory>(workspace.index.value).snapshot);
  auto overlay = apply_git_overlay(OverlayContext{removed, workspace, *matcher, roots}, view);
  ASSERT_TRUE(overlay) << message(overlay.error());

  // user.py also imports pkg.util, so it is re-resolved along with app.py.
  EXPECT_EQ(keys_of(overlay->reresolved_files), (Texts{"app.py", "user.py"}));
  EXPECT_EQ(keys_of(overlay->reresolved_files.at("app.py").dependencies),
            (Texts{"pkg/__init__.py", "pkg/util.py"}));
  // pkg.util is known through the overlay, but pkg.other is known to neither index nor overlay, so
  // its edge is gone.
  EXPECT_EQ(keys_of(overlay->reresolved_files.at("user.py").dependencies),
            (Texts{"pkg/__init__.py", "pkg/util.py"}));
  // pkg/util.py was already a key of both files, so nothing is added.
  EXPECT_TRUE(overlay->added_dependents.empty());
  EXPECT_EQ(overlay->removed_dependents, (TextMap<TextSet>{{"pkg/other.py", {"user.py"}}}));
}

// lib is a configured source root that only the removed file held: the
// rebuild in memory that stands in for a locked store must know the
// removed paths to accept the root, as the first open did.
TEST_F(GitOverlayTest, StoreHeldByAnotherProcessGivesTheSameOverlay) {
  // lib is a configured source root that only the removed lib/util.py holds.
  tree_.write("pyproject.toml", "[tool.kelvon]\nsource-roots = [\"lib\"]\n");
  tree_.write("app.py", "import util\n");
  RepositoryWorkspace workspace =
      open({"lib/util.py"}, IndexLocation{IndexLocation::Custom{cache_.root()}});
  const GitOverlay unlocked = overlay_of(workspace);
  EXPECT_EQ(keys_of(unlocked.placeholder_files), Texts{"lib/util.py"});
  EXPECT_EQ(keys_of(unlocked.added_dependents), Texts{"lib/util.py"});

  const auto* store = std::get_if<IndexSource::Store>(&workspace.index.value);
  ASSERT_NE(store, nullptr);
  // Holding the store read-write makes the overlay's query take the in-memory fallback.
  auto holder = index::Store::open_read_write(store->file);
  ASSERT_TRUE(holder) << holder.error();
  auto locked = apply_workspace_overlay(workspace, workspace.removed_paths);
  ASSERT_TRUE(locked) << message(locked.error());
  EXPECT_EQ(*locked, unlocked);

  // With the workspace's removed paths cleared, the fallback rebuild cannot accept lib and fails
  // with RootMissing, even though the overlay is still handed the paths.
  const Paths removed = workspace.removed_paths;
  workspace.removed_paths.clear();
  auto forgotten = apply_workspace_overlay(workspace, removed);
  ASSERT_FALSE(forgotten);
  const auto* config = forgotten.error().get_if<python::ConfigError>();
  ASSERT_NE(config, nullptr) << message(forgotten.error());
  EXPECT_TRUE(config->is<python::ConfigError::RootMissing>()) << message(forgotten.error());
}

}  // namespace
}  // namespace kelvon::analysis
