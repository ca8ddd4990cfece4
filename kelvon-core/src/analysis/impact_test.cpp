/*
 * Tests how changes map to affected files, tests and validation plans, and compares whole
 * ImpactResult values, so order, duplicates and attributions are all checked at once. Each case
 * builds a throwaway repository and opens a workspace on a store or in memory. Plain trees feed
 * impact_for_paths, impact_for_files and compute_impact. Git repositories are committed, then
 * edited in the working tree, and feed impact_for_git_workspace. A counting wrapper around an
 * index view checks how often records are read, and the last tests cover the change-set path
 * helpers, build_validation_plan and causes_of_affected on hand-built results.
 */
#include "analysis/impact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/store.h"
#include "python/core_error.h"
#include "testing/counting_index_view.h"
#include "testing/git_repo.h"
#include "testing/temp_tree.h"

namespace kelvon::analysis {

// gtest finds this overload by argument-dependent lookup, so it sits in the result's own namespace
// and not in the anonymous one; a failed EXPECT_EQ then prints one labelled line per list instead
// of raw bytes.
void PrintTo(const ImpactResult& result, std::ostream* out) {
  // Writes the label, then each path in its native form after a space, so an empty list shows as a
  // bare label.
  const auto list = [&](const char* name, const std::vector<std::filesystem::path>& paths) {
    *out << "\n  " << name << ":";
    for (const auto& path : paths) *out << ' ' << path.native();
  };
  list("changed", result.changed);
  list("direct", result.directly_affected);
  list("transitive", result.transitively_affected);
  list("tests", result.affected_tests);
  // Each attribution gets its own line, labelled by its affected path and followed by its causes,
  // e.g. `y.py: c.py`.
  for (const ImpactAttribution& attribution : result.attributions) {
    list(attribution.affected.c_str(), attribution.caused_by);
  }
  // Printed only when present, so an absent configuration list and an empty one print differently.
  if (result.configuration_paths) list("configuration", *result.configuration_paths);
}

namespace {

using index::IndexLocation;
using index::IndexSource;
using index::IndexView;
using python::CoreError;
using testing::TempGitRepo;
using testing::TempTree;
using Paths = std::vector<std::filesystem::path>;
using Files = std::vector<std::pair<std::string, std::string>>;

// Renders an error as its user-facing text, used both in assertion messages and where a test
// compares that exact text.
std::string message(const CoreError& error) { return python::display_core_error(error); }

// Keeps the given order, so expected lists written with it must already be ascending by path text.
Paths paths(std::initializer_list<const char*> texts) { return Paths(texts.begin(), texts.end()); }

// A repository of the given files with its own store folder.
class Repository {
 public:
  // Every file is written here, before any workspace is opened over the tree.
  explicit Repository(const Files& files) {
    for (const auto& [path, content] : files) tree_.write(path, content);
  }

  const TempTree& tree() const { return tree_; }

  // in_memory selects the Disabled location, which builds the index in memory; otherwise the store
  // goes in this repository's own cache folder, so two Repository objects do not share a store.
  RepositoryWorkspace open(bool in_memory = false) const {
    auto workspace = open_workspace(
        tree_.root(), in_memory ? IndexLocation{IndexLocation::Disabled{}}
                                : IndexLocation{IndexLocation::Custom{cache_.root()}});
    // A non-fatal check whose streamed text is evaluated only on failure, so error() is read only
    // when there is one; the default workspace returned then lets the calling test fail on its own
    // assertions.
    EXPECT_TRUE(workspace) << message(workspace.error());
    return workspace ? std::move(*workspace) : RepositoryWorkspace{};
  }

 private:
  TempTree tree_;
  // A folder apart from the tree, so the store file is not among the files the tree holds.
  TempTree cache_{"kelvon-cache"};
};

// One graph case: `changed` may be out of order, while the other lists are written exactly as the
// result should hold them.
struct ShapeCase {
  const char* name;
  Files files;
  Paths changed;
  Paths direct;
  Paths transitive;
  Paths tests;
  std::vector<ImpactAttribution> attributions;
};

// Each case opens a fresh repository on a store and compares the whole result. In the diamond,
// test_z.py is reached from c.py through both x.py and y.py. Yet it appears once as transitive,
// once as a test and once in the attributions.
TEST(Impact, GraphShapes) {
  // Traced cases: in the cycle a.py is changed, so b.py is direct and a.py is not listed again as
  // affected. With b.py and a.py both changed, c.py is caused by a.py through b.py and by b.py,
  // while b.py itself is not affected. y.py imports c.py both directly and through x.py, and it
  // stays only direct. A changed test that nothing imports lists itself as its cause.
  const std::vector<ShapeCase> cases = {
      {"chain",
       {{"c.py", ""}, {"x.py", "import c\n"}, {"y.py", "import x\n"}},
       paths({"c.py"}),
       paths({"x.py"}),
       paths({"y.py"}),
       {},
       {{"x.py", paths({"c.py"})}, {"y.py", paths({"c.py"})}}},
      {"diamond with a test at the bottom",
       {{"c.py", ""},
        {"x.py", "import c\n"},
        {"y.py", "import c\n"},
        {"test_z.py", "import x\nimport y\n"}},
       paths({"c.py"}),
       paths({"x.py", "y.py"}),
       paths({"test_z.py"}),
       paths({"test_z.py"}),
       {{"test_z.py", paths({"c.py"})}, {"x.py", paths({"c.py"})}, {"y.py", paths({"c.py"})}}},
      {"cycle",
       {{"a.py", "import b\n"}, {"b.py", "import a\n"}},
       paths({"a.py"}),
       paths({"b.py"}),
       {},
       {},
       {{"b.py", paths({"a.py"})}}},
      {"a changed file importing another",
       {{"a.py", ""}, {"b.py", "import a\n"}, {"c.py", "import b\n"}},
       paths({"b.py", "a.py"}),
       paths({"c.py"}),
       {},
       {},
       {{"c.py", paths({"a.py", "b.py"})}}},
      {"nobody imports it", {{"a.py", ""}, {"b.py", ""}}, paths({"a.py"}), {}, {}, {}, {}},
      {"a changed test imported by nothing",
       {{"a.py", ""}, {"test_t.py", "import a\n"}},
       paths({"test_t.py"}),
       {},
       {},
       paths({"test_t.py"}),
       {{"test_t.py", paths({"test_t.py"})}}},
      {"a changed test reached from another changed file",
       {{"a.py", ""}, {"test_a.py", "import a\n"}},
       paths({"test_a.py", "a.py"}),
       {},
       {},
       paths({"test_a.py"}),
       {{"test_a.py", paths({"a.py", "test_a.py"})}}},
      {"a test reached from two changed files",
       {{"a.py", ""}, {"b.py", ""}, {"m.py", "import b\n"}, {"test_ab.py", "import a\nimport m\n"}},
       paths({"b.py", "a.py"}),
       paths({"m.py", "test_ab.py"}),
       {},
       paths({"test_ab.py"}),
       {{"m.py", paths({"b.py"})}, {"test_ab.py", paths({"a.py", "b.py"})}}},
      {"a directly affected file also reached further on",
       {{"c.py", ""}, {"x.py", "import c\n"}, {"y.py", "import c\nimport x\n"}},
       paths({"c.py"}),
       paths({"x.py", "y.py"}),
       {},
       {},
       {{"x.py", paths({"c.py"})}, {"y.py", paths({"c.py"})}}},
  };
  // SCOPED_TRACE tags any failure inside the loop with the case name, since all cases run in one
  // test.
  for (const ShapeCase& shape : cases) {
    SCOPED_TRACE(shape.name);
    Repository repository(shape.files);
    RepositoryWorkspace workspace = repository.open();
    auto impact = impact_for_paths(workspace, shape.changed);
    ASSERT_TRUE(impact) << message(impact.error());
    // Some cases give `changed` out of order, while the result lists changed files ascending.
    Paths changed = shape.changed;
    std::sort(changed.begin(), changed.end());
    // Aggregate order follows ImpactResult's fields; no pyproject.toml exists, so
    // configuration_paths stays absent.
    const ImpactResult expected{changed,     shape.direct,       shape.transitive,
                                shape.tests, shape.attributions, std::nullopt};
    EXPECT_EQ(*impact, expected);
  }
}

// The same file is named four ways: relatively, with a leading `./`, absolutely under the tree,
// and twice. It collapses to the single repository-relative pkg/a.py, and b.py gets exactly one
// cause.
TEST(Impact, EachChangedFileIsListedOnce) {
  Repository repository({{"pkg/__init__.py", ""}, {"pkg/a.py", ""}, {"b.py", "import pkg.a\n"}});
  RepositoryWorkspace workspace = repository.open();
  const Paths given = {"pkg/a.py", "./pkg/a.py", repository.tree().path("pkg/a.py"), "pkg/a.py"};
  auto impact = impact_for_files(workspace, given);
  ASSERT_TRUE(impact) << message(impact.error());
  EXPECT_EQ(impact->changed, paths({"pkg/a.py"}));
  EXPECT_EQ(impact->directly_affected, paths({"b.py"}));
  EXPECT_EQ(causes_of_affected(*impact, "b.py").size(), 1u);

  // impact_for_paths folds the doubled separator and the repeats as well, and must agree with the
  // named-file result field for field.
  auto repeated = impact_for_paths(workspace, paths({"pkg/a.py", "pkg//a.py", "pkg/a.py"}));
  ASSERT_TRUE(repeated) << message(repeated.error());
  EXPECT_EQ(*repeated, *impact);
}

// Rejections come before any search: an empty list of named files is NoChangeSource, and a
// repository path the index lacks fails even beside the valid a.py.
TEST(Impact, UnknownFilesFailBeforeAnyTraversal) {
  Repository repository({{"a.py", ""}, {".venv/site.py", "import a\n"}, {"notes.txt", ""}});
  RepositoryWorkspace workspace = repository.open();

  auto none = impact_for_files(workspace, Paths{});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<CoreError::NoChangeSource>());

  // gone.py does not exist, and .venv/site.py exists and imports a.py but is not indexed; both
  // give the same not-indexed message.
  for (const char* unknown : {"gone.py", ".venv/site.py"}) {
    auto impact = impact_for_paths(workspace, paths({"a.py", unknown}));
    ASSERT_FALSE(impact) << unknown;
    EXPECT_EQ(message(impact.error()),
              std::string("Python file `") + unknown + "` was not indexed in this repository");
  }
  // Named by the user, the first bad file decides.
  auto missing = impact_for_files(workspace, paths({"a.py", "gone.py", "notes.txt"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<CoreError::InputFileUnreadable>()) << message(missing.error());
  // notes.txt exists and can be read but is not Python, so it is rejected as not indexed rather
  // than as unreadable.
  auto not_python = impact_for_files(workspace, paths({"notes.txt"}));
  ASSERT_FALSE(not_python);
  EXPECT_TRUE(not_python.error().is<CoreError::FileNotIndexed>()) << message(not_python.error());
}

TEST(Impact, NoPathsNeverOpenTheIndex) {
  TempTree nowhere;
  // Built by hand over a store file in a folder that does not exist and a repository root that
  // does not exist, so any attempt to open the index fails.
  const RepositoryWorkspace workspace{
      IndexSource{IndexSource::Store{nowhere.path("missing/index.sqlite3")}},
      nowhere.path("no-repository"),
      {},
      {},
      {},
      {},
      {}};
  // Success here is what shows that an empty path list leaves the index unopened.
  auto empty = impact_for_paths(workspace, Paths{});
  ASSERT_TRUE(empty) << message(empty.error());
  EXPECT_EQ(*empty, ImpactResult{});

  // With a path the store is tried, and the rebuild in memory fails.
  EXPECT_FALSE(impact_for_paths(workspace, paths({"a.py"})));
}

// c.py is imported by x.py and y.py, both imported by test_z.py; test_c.py
// imports c.py and changes with it.
Files diamond() {
  return {{"c.py", ""},
          {"x.py", "import c\n"},
          {"y.py", "import c\n"},
          {"test_z.py", "import x\nimport y\n"},
          {"test_c.py", "import c\n"},
          {"other.py", ""}};
}

// The expected result of changing c.py and test_c.py in diamond(). test_c.py is changed and
// imports c.py, so its causes are c.py and itself. test_z.py is transitive through x.py and y.py,
// and other.py, which nothing imports, appears nowhere. Attributions run ascending by affected
// path.
ImpactResult diamond_impact() {
  return {paths({"c.py", "test_c.py"}),
          paths({"x.py", "y.py"}),
          paths({"test_z.py"}),
          paths({"test_c.py", "test_z.py"}),
          {{"test_c.py", paths({"c.py", "test_c.py"})},
           {"test_z.py", paths({"c.py"})},
           {"x.py", paths({"c.py"})},
           {"y.py", paths({"c.py"})}},
          std::nullopt};
}

// The changed files are given in reverse order and test_z.py is reached along two routes. Yet the
// counting view must record exactly one read for each of the five reached or changed paths, and
// none for other.py.
TEST(Impact, EachRecordIsReadOnce) {
  Repository repository(diamond());
  RepositoryWorkspace workspace = repository.open(/*in_memory=*/true);
  // A Disabled location yields a Memory source; std::get throws bad_variant_access if open()
  // returned any other alternative.
  index::MemoryIndexView memory(std::get<IndexSource::Memory>(workspace.index.value).snapshot);
  testing::CountingIndexView counting(memory);

  auto impact = compute_impact(workspace, counting, paths({"test_c.py", "c.py"}));
  ASSERT_TRUE(impact) << message(impact.error());
  EXPECT_EQ(*impact, diamond_impact());
  const std::map<std::string, int> once = {
      {"c.py", 1}, {"test_c.py", 1}, {"test_z.py", 1}, {"x.py", 1}, {"y.py", 1}};
  EXPECT_EQ(counting.reads(), once);
}

// A package's __init__.py is reached by most edits inside the package, so
// the pass over its folder must stay cheap: it reads paths, no record.
TEST(Impact, FolderPassReadsNoRecord) {
  // pkg/__init__.py imports mod.py, so changing mod.py reaches it directly. Its folder pass then
  // selects pkg/test_a.py and pkg/sub/test_b.py, but not test_top.py. The counts expect one path
  // pass, no bulk read of all records, and reads only for the two searched files, so the selected
  // tests are not read.
  Repository repository({{"pkg/__init__.py", "from pkg import mod\n"},
                         {"pkg/mod.py", ""},
                         {"pkg/test_a.py", ""},
                         {"pkg/sub/test_b.py", ""},
                         {"test_top.py", ""}});
  RepositoryWorkspace workspace = repository.open(/*in_memory=*/true);
  index::MemoryIndexView memory(std::get<IndexSource::Memory>(workspace.index.value).snapshot);
  testing::CountingIndexView counting(memory);

  auto impact = compute_impact(workspace, counting, paths({"pkg/mod.py"}));
  ASSERT_TRUE(impact) << message(impact.error());
  EXPECT_EQ(impact->affected_tests, paths({"pkg/sub/test_b.py", "pkg/test_a.py"}));
  EXPECT_EQ(counting.path_passes(), 1);
  EXPECT_EQ(counting.all_reads(), 0);
  const std::map<std::string, int> searched_only = {{"pkg/__init__.py", 1}, {"pkg/mod.py", 1}};
  EXPECT_EQ(counting.reads(), searched_only);
}

// The same diamond change must give diamond_impact() three ways: compute_impact on the store's own
// view, impact_for_paths on an in-memory index, and impact_for_paths while another handle holds
// the store open for writing.
TEST(Impact, StoreMemoryAndHeldStoreAgree) {
  Repository repository(diamond());
  const Paths changed = paths({"c.py", "test_c.py"});
  RepositoryWorkspace stored = repository.open();
  // Without this check, a store that failed to be written would leave a Memory source, and the
  // first comparison would not exercise the store at all.
  ASSERT_TRUE(std::holds_alternative<IndexSource::Store>(stored.index.value));
  // Straight on the store, no fallback to hide a failing read.
  auto on_store = index::with_index_view(
      stored.index, [&](IndexView& view) { return compute_impact(stored, view, changed); });
  ASSERT_TRUE(on_store) << message(on_store.error());
  EXPECT_EQ(*on_store, diamond_impact());

  auto in_memory = impact_for_paths(repository.open(/*in_memory=*/true), changed);
  ASSERT_TRUE(in_memory) << message(in_memory.error());
  EXPECT_EQ(*in_memory, diamond_impact());

  // holder stays alive to the end of the test, so the next query runs while the store is open
  // read-write elsewhere; that query must still succeed with the same result.
  auto holder =
      index::Store::open_read_write(std::get<IndexSource::Store>(stored.index.value).file);
  ASSERT_TRUE(holder) << holder.error();
  auto while_held = impact_for_paths(stored, changed);
  ASSERT_TRUE(while_held) << message(while_held.error());
  EXPECT_EQ(*while_held, diamond_impact());
}

// Open at the Default location: ctest points XDG_CACHE_HOME into the build
// folder.
GitWorkspace open_git(const TempGitRepo& repo) {
  // The change set is taken against HEAD; every Git test here commits first and then edits the
  // working tree.
  auto opened = open_git_workspace(repo.root(), "HEAD");
  EXPECT_TRUE(opened) << message(opened.error());
  return opened ? std::move(*opened) : GitWorkspace{};
}

TEST(GitImpact, RemovedFilesReachTheirFormerImporters) {
  TempGitRepo repo;
  repo.write("lib.py", "");
  repo.write("app.py", "import lib\n");
  repo.write("main.py", "import app\n");
  repo.write("test_helpers.py", "import lib\n");
  repo.write("test_app.py", "import app\nimport test_helpers\n");
  repo.commit("initial");

  // Right after the commit nothing differs, so the result is the default one, with
  // configuration_paths absent.
  auto clean = impact_for_git_workspace(open_git(repo));
  ASSERT_TRUE(clean) << message(clean.error());
  EXPECT_EQ(*clean, ImpactResult{});

  // Removing lib.py and test_helpers.py reaches their former importers: app.py and test_app.py
  // directly, main.py through app.py. test_app.py imports both, so both removed files are its
  // causes.
  repo.remove("lib.py");
  repo.remove("test_helpers.py");
  auto impact = impact_for_git_workspace(open_git(repo));
  ASSERT_TRUE(impact) << message(impact.error());
  // The removed test's placeholder is flagged a test, but the index's flag
  // decides: it is no longer indexed.
  const ImpactResult expected{paths({"lib.py", "test_helpers.py"}),
                              paths({"app.py", "test_app.py"}),
                              paths({"main.py"}),
                              paths({"test_app.py"}),
                              {{"app.py", paths({"lib.py"})},
                               {"main.py", paths({"lib.py"})},
                               {"test_app.py", paths({"lib.py", "test_helpers.py"})}},
                              std::nullopt};
  EXPECT_EQ(*impact, expected);
}

TEST(GitImpact, ConfigurationChangeAsksForTheWholeSuite) {
  TempGitRepo repo;
  repo.write("pyproject.toml", "[tool.kelvon]\n");
  repo.write("a.py", "VALUE = 1\n");
  repo.write("app.py", "import a\n");
  repo.write("tests/test_app.py", "import app\n");
  repo.write("tests/test_other.py", "");
  repo.commit("initial");
  repo.git({"mv", "a.py", "renamed.py"});
  repo.write("pyproject.toml", "[tool.kelvon]\n# changed\n");

  auto impact = impact_for_git_workspace(open_git(repo));
  ASSERT_TRUE(impact) << message(impact.error());
  // Both sides of the rename are listed as changed, but no graph result appears, not even app.py,
  // which imports a.py. Every test in the repository is selected instead.
  const ImpactResult expected{paths({"a.py", "renamed.py"}),
                              {},
                              {},
                              paths({"tests/test_app.py", "tests/test_other.py"}),
                              {},
                              paths({"pyproject.toml"})};
  EXPECT_EQ(*impact, expected);

  // The plan is Full with one pytest step and no arguments, while selected_tests still mirrors
  // affected_tests and the impact is kept as given.
  const PlanResult plan = build_validation_plan(*impact);
  EXPECT_EQ(plan.mode, ValidationMode::Full);
  EXPECT_EQ(plan.steps, (std::vector<PlanStep>{PlanStep{"pytest", {}}}));
  EXPECT_EQ(plan.selected_tests, expected.affected_tests);
  EXPECT_EQ(plan.impact, expected);
}

// One working-tree edit of a committed file.
struct Edit {
  // Write replaces a file's content, Remove deletes the file, and Move runs `git mv` to the
  // argument.
  enum Kind { Write, Remove, Move } kind;
  const char* path;
  const char* argument = "";  // the new content, or where a Move puts it
};

// expected is one whole ImpactResult, checked against both the Git query and the named-file
// queries.
struct RunByPytestCase {
  const char* name;
  Files files;
  std::vector<Edit> edits;
  ImpactResult expected;
};

// pytest loads a conftest.py for the tests in its folder and below, and
// runs a package's __init__.py for the tests inside it, without any import,
// so the rule, not the graph, selects them.
TEST(GitImpact, ConftestAndPackageInitSelectTheTestsBelowThem) {
  // Editing tests/unit/conftest.py selects tests/unit and tests/unit/deep but not tests/unitx, so
  // folders match by whole component, not text prefix. Two changed conftest.py files above
  // tests/sub/test_s.py give it both as causes. A renamed conftest.py selects its old and new
  // folders, each test caused by the side in its own folder. A deleted one still selects its
  // folder. myconftest.py and not__init__.py select nothing. Under a test root, conftest.py and
  // helpers.py become tests themselves, and conftest.py is its own cause.
  const std::vector<RunByPytestCase> cases = {
      {"a nested conftest.py: its folder and below, not a folder beside it",
       {{"tests/conftest.py", ""},
        {"tests/test_top.py", ""},
        {"tests/unit/conftest.py", ""},
        {"tests/unit/test_a.py", ""},
        {"tests/unit/deep/test_b.py", ""},
        {"tests/unitx/test_c.py", ""},
        {"app.py", ""}},
       {{Edit::Write, "tests/unit/conftest.py", "# edited\n"}},
       {paths({"tests/unit/conftest.py"}),
        {},
        {},
        paths({"tests/unit/deep/test_b.py", "tests/unit/test_a.py"}),
        {{"tests/unit/deep/test_b.py", paths({"tests/unit/conftest.py"})},
         {"tests/unit/test_a.py", paths({"tests/unit/conftest.py"})}},
        std::nullopt}},
      {"a top-level conftest.py: every test",
       {{"conftest.py", ""}, {"test_a.py", ""}, {"pkg/test_b.py", ""}, {"pkg/mod.py", ""}},
       {{Edit::Write, "conftest.py", "# edited\n"}},
       {paths({"conftest.py"}),
        {},
        {},
        paths({"pkg/test_b.py", "test_a.py"}),
        {{"pkg/test_b.py", paths({"conftest.py"})}, {"test_a.py", paths({"conftest.py"})}},
        std::nullopt}},
      {"a helper that only a conftest.py imports",
       {{"helpers.py", ""},
        {"core.py", ""},
        {"tests/conftest.py", "import helpers\n"},
        {"tests/test_a.py", ""},
        {"other/test_o.py", "import core\n"}},
       {{Edit::Write, "helpers.py", "# edited\n"}},
       {paths({"helpers.py"}),
        paths({"tests/conftest.py"}),
        {},
        paths({"tests/test_a.py"}),
        {{"tests/conftest.py", paths({"helpers.py"})}, {"tests/test_a.py", paths({"helpers.py"})}},
        std::nullopt}},
      {"changed files merge their causes",
       {{"a.py", ""},
        {"tests/conftest.py", ""},
        {"tests/test_a.py", "import a\n"},
        {"tests/test_b.py", ""},
        {"tests/sub/conftest.py", ""},
        {"tests/sub/test_s.py", ""}},
       {{Edit::Write, "a.py", "# edited\n"},
        {Edit::Write, "tests/conftest.py", "# edited\n"},
        {Edit::Write, "tests/sub/conftest.py", "# edited\n"}},
       {paths({"a.py", "tests/conftest.py", "tests/sub/conftest.py"}),
        paths({"tests/test_a.py"}),
        {},
        paths({"tests/sub/test_s.py", "tests/test_a.py", "tests/test_b.py"}),
        {{"tests/sub/test_s.py", paths({"tests/conftest.py", "tests/sub/conftest.py"})},
         {"tests/test_a.py", paths({"a.py", "tests/conftest.py"})},
         {"tests/test_b.py", paths({"tests/conftest.py"})}},
        std::nullopt}},
      {"a conftest.py with no test below it",
       {{"docs/conftest.py", ""}, {"test_a.py", ""}},
       {{Edit::Write, "docs/conftest.py", "# edited\n"}},
       {paths({"docs/conftest.py"}), {}, {}, {}, {}, std::nullopt}},
      {"a myconftest.py is no conftest",
       {{"tests/myconftest.py", ""}, {"tests/test_a.py", ""}},
       {{Edit::Write, "tests/myconftest.py", "# edited\n"}},
       {paths({"tests/myconftest.py"}), {}, {}, {}, {}, std::nullopt}},
      {"a deleted conftest.py",
       {{"tests/conftest.py", ""}, {"tests/test_a.py", ""}, {"test_top.py", ""}},
       {{Edit::Remove, "tests/conftest.py"}},
       {paths({"tests/conftest.py"}),
        {},
        {},
        paths({"tests/test_a.py"}),
        {{"tests/test_a.py", paths({"tests/conftest.py"})}},
        std::nullopt}},
      {"a renamed conftest.py: its old and its new folder",
       {{"a/conftest.py", "import pytest\n\nFIXTURE = 1\n"},
        {"a/test_a.py", ""},
        {"b/test_b.py", ""},
        {"c/test_c.py", ""}},
       {{Edit::Move, "a/conftest.py", "b/conftest.py"}},
       {paths({"a/conftest.py", "b/conftest.py"}),
        {},
        {},
        paths({"a/test_a.py", "b/test_b.py"}),
        {{"a/test_a.py", paths({"a/conftest.py"})}, {"b/test_b.py", paths({"b/conftest.py"})}},
        std::nullopt}},
      {"a conftest.py under a test root is a test and still selects its folder",
       {{"pyproject.toml", "[tool.kelvon]\ntest-roots = [\"tests\"]\n"},
        {"tests/conftest.py", ""},
        {"tests/helpers.py", ""},
        {"tests/test_a.py", ""},
        {"lib.py", ""}},
       {{Edit::Write, "tests/conftest.py", "# edited\n"}},
       {paths({"tests/conftest.py"}),
        {},
        {},
        paths({"tests/conftest.py", "tests/helpers.py", "tests/test_a.py"}),
        {{"tests/conftest.py", paths({"tests/conftest.py"})},
         {"tests/helpers.py", paths({"tests/conftest.py"})},
         {"tests/test_a.py", paths({"tests/conftest.py"})}},
        std::nullopt}},
      {"a nested test package: its folder and below, not the package above or beside it",
       {{"tests/__init__.py", ""},
        {"tests/test_top.py", ""},
        {"tests/unit/__init__.py", ""},
        {"tests/unit/test_a.py", ""},
        {"tests/unit/deep/__init__.py", ""},
        {"tests/unit/deep/test_b.py", ""},
        {"tests/unitx/__init__.py", ""},
        {"tests/unitx/test_c.py", ""}},
       {{Edit::Write, "tests/unit/__init__.py", "# edited\n"}},
       {paths({"tests/unit/__init__.py"}),
        {},
        {},
        paths({"tests/unit/deep/test_b.py", "tests/unit/test_a.py"}),
        {{"tests/unit/deep/test_b.py", paths({"tests/unit/__init__.py"})},
         {"tests/unit/test_a.py", paths({"tests/unit/__init__.py"})}},
        std::nullopt}},
      {"a tests package reached through a helper its __init__.py imports",
       {{"helpers.py", ""},
        {"tests/__init__.py", "import helpers\n"},
        {"tests/test_a.py", ""},
        {"tests/sub/__init__.py", ""},
        {"tests/sub/test_b.py", ""},
        {"other/test_o.py", ""}},
       {{Edit::Write, "helpers.py", "# edited\n"}},
       {paths({"helpers.py"}),
        paths({"tests/__init__.py"}),
        {},
        paths({"tests/sub/test_b.py", "tests/test_a.py"}),
        {{"tests/__init__.py", paths({"helpers.py"})},
         {"tests/sub/test_b.py", paths({"helpers.py"})},
         {"tests/test_a.py", paths({"helpers.py"})}},
        std::nullopt}},
      {"a package with its tests inside, reached through `from app import core`",
       {{"app/__init__.py", "from app import core\n"},
        {"app/core.py", "VALUE = 1\n"},
        {"app/tests/__init__.py", ""},
        {"app/tests/test_core.py", ""},
        {"test_outside.py", ""}},
       {{Edit::Write, "app/core.py", "VALUE = 2\n"}},
       {paths({"app/core.py"}),
        paths({"app/__init__.py"}),
        {},
        paths({"app/tests/test_core.py"}),
        {{"app/__init__.py", paths({"app/core.py"})},
         {"app/tests/test_core.py", paths({"app/core.py"})}},
        std::nullopt}},
      {"a package with no test below it",
       {{"pkg/__init__.py", ""}, {"pkg/mod.py", ""}, {"test_a.py", ""}},
       {{Edit::Write, "pkg/__init__.py", "# edited\n"}},
       {paths({"pkg/__init__.py"}), {}, {}, {}, {}, std::nullopt}},
      {"a not__init__.py is no package",
       {{"tests/not__init__.py", ""}, {"tests/test_a.py", ""}},
       {{Edit::Write, "tests/not__init__.py", "# edited\n"}},
       {paths({"tests/not__init__.py"}), {}, {}, {}, {}, std::nullopt}},
      {"a deleted __init__.py",
       {{"tests/__init__.py", ""}, {"tests/test_a.py", ""}, {"test_top.py", ""}},
       {{Edit::Remove, "tests/__init__.py"}},
       {paths({"tests/__init__.py"}),
        {},
        {},
        paths({"tests/test_a.py"}),
        {{"tests/test_a.py", paths({"tests/__init__.py"})}},
        std::nullopt}},
      {"a renamed __init__.py: its old and its new folder",
       {{"a/__init__.py", "import os\n\nVALUE = 1\n"},
        {"a/test_a.py", ""},
        {"b/test_b.py", ""},
        {"c/test_c.py", ""}},
       {{Edit::Move, "a/__init__.py", "b/__init__.py"}},
       {paths({"a/__init__.py", "b/__init__.py"}),
        {},
        {},
        paths({"a/test_a.py", "b/test_b.py"}),
        {{"a/test_a.py", paths({"a/__init__.py"})}, {"b/test_b.py", paths({"b/__init__.py"})}},
        std::nullopt}},
      {"an __init__.py under a test root is a test and still selects its folder",
       {{"pyproject.toml", "[tool.kelvon]\ntest-roots = [\"tests\"]\n"},
        {"tests/__init__.py", ""},
        {"tests/helpers.py", ""},
        {"tests/test_a.py", ""},
        {"lib.py", ""}},
       {{Edit::Write, "tests/__init__.py", "# edited\n"}},
       {paths({"tests/__init__.py"}),
        {},
        {},
        paths({"tests/__init__.py", "tests/helpers.py", "tests/test_a.py"}),
        {{"tests/__init__.py", paths({"tests/__init__.py"})},
         {"tests/helpers.py", paths({"tests/__init__.py"})},
         {"tests/test_a.py", paths({"tests/__init__.py"})}},
        std::nullopt}},
      {"a folder without an __init__.py below a package: its tests are selected too",
       {{"tests/__init__.py", ""}, {"tests/test_a.py", ""}, {"tests/plain/test_p.py", ""}},
       {{Edit::Write, "tests/__init__.py", "# edited\n"}},
       {paths({"tests/__init__.py"}),
        {},
        {},
        paths({"tests/plain/test_p.py", "tests/test_a.py"}),
        {{"tests/plain/test_p.py", paths({"tests/__init__.py"})},
         {"tests/test_a.py", paths({"tests/__init__.py"})}},
        std::nullopt}},
      {"a conftest.py and an __init__.py of one folder merge their causes",
       {{"a.py", ""},
        {"tests/__init__.py", "import a\n"},
        {"tests/conftest.py", ""},
        {"tests/test_t.py", ""}},
       {{Edit::Write, "a.py", "# edited\n"}, {Edit::Write, "tests/conftest.py", "# edited\n"}},
       {paths({"a.py", "tests/conftest.py"}),
        paths({"tests/__init__.py"}),
        {},
        paths({"tests/test_t.py"}),
        {{"tests/__init__.py", paths({"a.py"})},
         {"tests/test_t.py", paths({"a.py", "tests/conftest.py"})}},
        std::nullopt}},
  };
  // Each case gets a fresh Git repository holding the committed files, and the edits then stay
  // uncommitted in the working tree.
  for (const RunByPytestCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempGitRepo repo;
    for (const auto& [path, content] : c.files) repo.write(path, content);
    repo.commit("initial");
    for (const Edit& edit : c.edits) {
      if (edit.kind == Edit::Write) repo.write(edit.path, edit.argument);
      if (edit.kind == Edit::Remove) repo.remove(edit.path);
      // Moves go through `git mv`, so the change is a staged rename with both sides known, not an
      // untracked new file.
      if (edit.kind == Edit::Move) repo.git({"mv", edit.path, edit.argument});
    }
    // Cold, then on the store the first run left.
    for (const char* run : {"cold", "warm"}) {
      SCOPED_TRACE(run);
      // A new workspace is opened for each run, so the warm run answers from the index state the
      // cold one left, not from anything held in this loop.
      auto impact = impact_for_git_workspace(open_git(repo));
      ASSERT_TRUE(impact) << message(impact.error());
      EXPECT_EQ(*impact, c.expected);
    }
    // The plan is built from the expected value. No case here changes pyproject.toml, so the mode
    // is None without affected tests and Selective with them, and never Full.
    const PlanResult plan = build_validation_plan(c.expected);
    EXPECT_EQ(plan.mode,
              c.expected.affected_tests.empty() ? ValidationMode::None : ValidationMode::Selective);

    // Named files answer the same, on the store and in memory.
    if (!std::all_of(c.expected.changed.begin(), c.expected.changed.end(), [&](const auto& path) {
          return std::filesystem::exists(repo.path(path.string()));
        })) {
      continue;
    }
    // Named files must reproduce the Git result, attributions included, both on the Default store
    // and with the index built in memory.
    for (const IndexLocation& location :
         {IndexLocation{IndexLocation::Default{}}, IndexLocation{IndexLocation::Disabled{}}}) {
      auto workspace = open_workspace(repo.root(), location);
      ASSERT_TRUE(workspace) << message(workspace.error());
      auto named = impact_for_files(*workspace, c.expected.changed);
      ASSERT_TRUE(named) << message(named.error());
      EXPECT_EQ(*named, c.expected);
    }
  }
}

TEST(ChangeSetPaths, BothSidesOfRenamesSortedOnce) {
  git::GitChangeSet change_set;
  change_set.python_changes = {{"b.py", std::nullopt, git::GitChangeKind::Modified},
                               {"pkg/new.py", "a/old.py", git::GitChangeKind::Renamed},
                               {"a.py", std::nullopt, git::GitChangeKind::Deleted},
                               {"b.py", "a.py", git::GitChangeKind::Renamed}};
  EXPECT_EQ(changed_python_paths(change_set), paths({"a.py", "a/old.py", "b.py", "pkg/new.py"}));

  // A rename into the root plus a modification of the root file give a single pyproject.toml;
  // config/pyproject.toml, which is not at the root, is dropped.
  change_set.configuration_changes = {
      {"pyproject.toml", "config/pyproject.toml", git::GitChangeKind::Renamed},
      {"pyproject.toml", std::nullopt, git::GitChangeKind::Modified}};
  EXPECT_EQ(changed_configuration_paths(change_set), paths({"pyproject.toml"}));
  // A rename away from the root still reports the root pyproject.toml, found on the previous side
  // of the change.
  change_set.configuration_changes = {
      {"setup.toml", "pyproject.toml", git::GitChangeKind::Renamed}};
  EXPECT_EQ(changed_configuration_paths(change_set), paths({"pyproject.toml"}));
}

TEST(ValidationPlan, ModeFollowsTheImpact) {
  // The trailing {} leaves configuration_paths absent, and b.py is affected but no test is, so the
  // plan selects nothing.
  ImpactResult quiet{paths({"a.py"}), paths({"b.py"}), {}, {}, {{"b.py", paths({"a.py"})}}, {}};
  const PlanResult none = build_validation_plan(quiet);
  EXPECT_EQ(none.mode, ValidationMode::None);
  EXPECT_TRUE(none.steps.empty());
  EXPECT_TRUE(none.selected_tests.empty());
  EXPECT_EQ(none.impact, quiet);

  ImpactResult tested = quiet;
  // Unsorted and with a duplicate. Selection keeps each test once in text order: test_a.py comes
  // before tests/test_b.py since '_' sorts before 's'. The impact itself is kept as given,
  // duplicate included.
  tested.affected_tests = paths({"tests/test_b.py", "test_a.py", "tests/test_b.py"});
  const PlanResult selective = build_validation_plan(tested);
  EXPECT_EQ(selective.mode, ValidationMode::Selective);
  EXPECT_EQ(selective.selected_tests, paths({"test_a.py", "tests/test_b.py"}));
  EXPECT_EQ(selective.steps, (std::vector<PlanStep>{PlanStep{"pytest", selective.selected_tests}}));
  EXPECT_EQ(selective.impact, tested);

  // Full even without a test to select.
  ImpactResult configured = quiet;
  configured.configuration_paths = paths({"pyproject.toml"});
  const PlanResult full = build_validation_plan(configured);
  EXPECT_EQ(full.mode, ValidationMode::Full);
  EXPECT_EQ(full.steps, (std::vector<PlanStep>{PlanStep{"pytest", {}}}));
}

// Lookup compares components, so a path built with `/` finds pkg/b.py. a.py is changed but not
// affected, and bare b.py only shares pkg/b.py's file name, so both give empty spans.
TEST(ValidationPlan, CausesOfAnUnaffectedPathAreEmpty) {
  const ImpactResult impact{
      paths({"a.py"}), paths({"pkg/b.py"}), {}, {}, {{"pkg/b.py", paths({"a.py"})}}, std::nullopt};
  const auto causes = causes_of_affected(impact, std::filesystem::path("pkg") / "b.py");
  EXPECT_EQ(Paths(causes.begin(), causes.end()), paths({"a.py"}));
  EXPECT_TRUE(causes_of_affected(impact, "a.py").empty());
  EXPECT_TRUE(causes_of_affected(impact, "b.py").empty());
}

}  // namespace
}  // namespace kelvon::analysis
