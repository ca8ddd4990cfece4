/*
 * Tests the unresolved-import listing and the graph inspection against small repositories written
 * to temporary folders, comparing results as compact text lines so that orders and formats read at
 * a glance. A fixture repository covers imports that resolve, external imports, a relative import
 * above the top level, a package, a test file and an excluded folder. A hand-made IndexView feeds
 * records in chosen orders. Other cases change the workspace overlay, hold the store from another
 * open, or damage its modules table, and check that each answer matches a fresh index.
 */
#include "analysis/graph_inspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/path_text.h"
#include "index/index_store.h"
#include "index/store.h"
#include "python/core_error.h"
#include "python/syntax/import_extraction.h"
#include "testing/store_damage.h"
#include "testing/temp_tree.h"

namespace kelvon::analysis {
namespace {

using index::IndexLocation;
using index::IndexSource;
using index::IndexView;
using index::LocatedImport;
using index::StoredFile;
using python::CoreError;
using testing::TempTree;
using Paths = std::vector<std::filesystem::path>;
using Texts = std::vector<std::string>;

// Renders an error as the user would see it, so failures print readable text and error cases
// compare on the exact message.
std::string message(const CoreError& error) { return python::display_core_error(error); }

std::string site(const LocatedImport& located) {
  return python::syntax::format_static_import(located.import) + "@" +
         std::to_string(located.location.line) + ":" + std::to_string(located.location.column);
}

// "f.py: import os@1:8" per unresolved import.
Texts unresolved_texts(const std::vector<UnresolvedImport>& imports) {
  Texts out;
  for (const UnresolvedImport& i : imports) {
    out.push_back(portable_path_text(i.importer) + ": " + site(i.import));
  }
  return out;
}

// "g.py -> f.py: import f@1:8" per edge.
Texts edge_texts(const std::vector<DependencyEdge>& edges) {
  Texts out;
  for (const DependencyEdge& edge : edges) {
    // Each edge becomes one line, with its imports appended in stored order after the colon.
    std::string line =
        portable_path_text(edge.dependent) + " -> " + portable_path_text(edge.dependency) + ":";
    for (const LocatedImport& i : edge.imports) {
      line += ' ';
      line += site(i);
    }
    out.push_back(line);
  }
  return out;
}

// "f.py: import h@2:8 resolved [h] h=h.py" per trace.
Texts trace_texts(const std::vector<ResolutionAttempt>& traces) {
  Texts out;
  for (const ResolutionAttempt& trace : traces) {
    // Indexed by the enum's value, so this order must match Resolved, Unresolved and
    // InvalidRelativeImport, which the header fixes at 0, 1 and 2.
    static constexpr const char* STATUS[] = {"resolved", "unresolved", "invalid"};
    std::string line = portable_path_text(trace.importer) + ": " + site(trace.import) + " " +
                       STATUS[static_cast<int>(trace.status)] + " [";
    // Candidates are space-separated inside brackets, so an import with no candidates prints "[]",
    // as the relative import above the top does.
    for (std::size_t i = 0; i < trace.candidate_modules.size(); ++i) {
      if (i != 0) line += ' ';
      line += trace.candidate_modules[i];
    }
    line += "]";
    // Only modules matched to a file print, as module=path; a resolved module with no provider
    // adds nothing after the brackets.
    for (const ModuleMatch& match : trace.resolved_modules) {
      line += ' ';
      line += match.module;
      line += '=';
      line += portable_path_text(match.path);
    }
    out.push_back(line);
  }
  return out;
}

// The path of a dependency explanation, as slash texts from start to end.
Texts texts_of_path(const DependencyExplanation& explanation) {
  Texts out;
  for (const auto& path : explanation.path) out.push_back(portable_path_text(path));
  return out;
}

// Only the module paths, for tests that check which files were inspected rather than their
// details.
Texts module_texts(const std::vector<ModuleInspection>& modules) {
  Texts out;
  for (const ModuleInspection& m : modules) out.push_back(portable_path_text(m.path));
  return out;
}

// f.py imports h.py and is imported by e.py and g.py, which sort on
// either side of it; g.py imports h.py too. lonely.py stands alone.
class GraphInspectionTest : public ::testing::Test {
 protected:
  // build/gen.py imports f.py, but pyproject.toml excludes build, so that file must appear
  // nowhere: neither as f.py's dependent nor as a module. pkg/__init__.py is empty, and
  // tests/test_g.py is the only file under tests.
  GraphInspectionTest() {
    repo_.write("pyproject.toml", "[tool.kelvon]\nexclude = [\"build\"]\n");
    repo_.write("f.py", "import os\nimport h\nfrom .. import z\n");
    repo_.write("h.py", "H = 1\n");
    repo_.write("e.py", "import f\n");
    repo_.write("g.py", "import f\nimport h\n");
    repo_.write("lonely.py", "import sys\n");
    repo_.write("pkg/__init__.py", "");
    repo_.write("tests/test_g.py", "import g\n");
    repo_.write("build/gen.py", "import f\n");
  }

  RepositoryWorkspace open() {
    // The index location points at cache_, a separate temporary folder outside the repository.
    auto workspace =
        open_workspace(repo_.root(), IndexLocation{IndexLocation::Custom{cache_.root()}});
    EXPECT_TRUE(workspace) << message(workspace.error());
    return std::move(*workspace);
  }

  GraphInspectionResult inspect(const RepositoryWorkspace& workspace,
                                std::optional<std::filesystem::path> focus) {
    auto result = inspect_graph(workspace, focus);
    // On failure the test is marked failed and an empty result is returned, so the comparisons
    // that follow fail with readable diffs rather than crash.
    EXPECT_TRUE(result) << message(result.error());
    return result ? std::move(*result) : GraphInspectionResult{};
  }

  TempTree repo_{"kelvon-graph"};
  TempTree cache_{"kelvon-cache"};
};

TEST_F(GraphInspectionTest, ExternalAndBeyondTopImportsAreUnresolved) {
  auto unresolved = list_unresolved_imports(open());
  ASSERT_TRUE(unresolved) << message(unresolved.error());
  // os and sys name no repository module, and `from .. import z` climbs above the top; column 16
  // is where z starts. Resolved imports such as `import h` do not appear.
  EXPECT_EQ(
      unresolved_texts(*unresolved),
      (Texts{"f.py: import os@1:8", "f.py: from .. import z@3:16", "lonely.py: import sys@1:8"}));
}

TEST(GraphUnresolved, AllResolvedGivesNone) {
  TempTree repo("kelvon-graph");
  TempTree cache("kelvon-cache");
  // Both the plain import and the from-import of b resolve, so the answer is an empty list rather
  // than an error.
  repo.write("a.py", "import b\nfrom b import name\n");
  repo.write("b.py", "");
  auto workspace = open_workspace(repo.root(), IndexLocation{IndexLocation::Custom{cache.root()}});
  ASSERT_TRUE(workspace) << message(workspace.error());
  auto unresolved = list_unresolved_imports(*workspace);
  ASSERT_TRUE(unresolved) << message(unresolved.error());
  EXPECT_TRUE(unresolved->empty());
}

// Records served as given, to store imports out of source order; passes
// go by path text, as every view's do.
class RecordsView final : public IndexView {
 public:
  // Sorting by path text on construction makes visits ascend as in the real views, whatever order
  // the test passes.
  explicit RecordsView(std::vector<StoredFile> files) : files_(std::move(files)) {
    std::sort(files_.begin(), files_.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.path < b.path; });
  }
  // Lookups and graph queries answer empty; only the visits carry the records.
  std::expected<std::optional<StoredFile>, std::string> stored_file(
      std::string_view, index::StoredFileLists) override {
    return std::nullopt;
  }
  std::expected<void, std::string> visit_stored_files_under(
      std::string_view prefix, index::StoredFileLists,
      const index::StoredFileVisitor& visit) override {
    for (const StoredFile& file : files_) {
      // Each visitor gets its own copy, since it takes the record by rvalue and may move imports
      // out of it.
      if (file.path.starts_with(prefix)) visit(StoredFile(file));
    }
    return {};
  }
  std::expected<void, std::string> visit_stored_paths_under(
      std::span<const std::string_view> prefixes, const index::StoredPathVisitor& visit) override {
    for (const StoredFile& file : files_) {
      for (std::string_view prefix : prefixes) {
        if (file.path.starts_with(prefix)) visit(file.path);
      }
    }
    return {};
  }
  std::expected<std::optional<std::string>, std::string> module_path(std::string_view) override {
    return std::nullopt;
  }
  std::expected<std::vector<std::string>, std::string> dependent_paths(std::string_view) override {
    return std::vector<std::string>{};
  }
  std::expected<std::vector<std::string>, std::string> candidate_importers(
      std::string_view) override {
    return std::vector<std::string>{};
  }

 private:
  std::vector<StoredFile> files_;
};

// Builds a stored resolution for `import module` at the given line and column. When resolved is
// set, the module resolves to itself; no candidates or failure are set.
index::StoredResolution resolution(std::string module, uint64_t line, uint64_t column,
                                   bool resolved = false) {
  index::StoredResolution stored;
  stored.import = {python::StaticImport{python::StaticImport::Import{module}}, {line, column}};
  if (resolved) stored.resolution.resolved_modules = {module};
  return stored;
}

TEST(GraphUnresolved, SortedByImporterTextThenLineThenColumn) {
  StoredFile a;
  a.path = "a.py";
  a.resolutions = {resolution("late", 3, 1), resolution("second", 1, 9),
                   resolution("found", 1, 1, true), resolution("first", 1, 2),
                   resolution("again", 1, 9)};
  // A recorded failure still leaves the import in the list, since no module resolved it.
  a.resolutions[1].resolution.failure = python::ResolutionFailure::RelativeBeyondTopLevel;
  StoredFile nested;
  nested.path = "a/b.py";
  nested.resolutions = {resolution("inner", 1, 1)};
  // a.py sorts before a/b.py by text, though after it component by component.
  RecordsView view({nested, a});
  auto unresolved = collect_unresolved_imports(view);
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved_texts(*unresolved),
            (Texts{"a.py: import first@1:2", "a.py: import second@1:9", "a.py: import again@1:9",
                   "a.py: import late@3:1", "a/b.py: import inner@1:1"}));
}

TEST_F(GraphInspectionTest, WithoutFocusEveryFileEdgeAndImport) {
  const GraphInspectionResult result = inspect(open(), std::nullopt);
  EXPECT_EQ(result.focus, std::nullopt);
  // The repository root is the only source root, shown as an empty path.
  EXPECT_EQ(result.source_roots, Paths{""});
  // Modules follow path text. build/gen.py is absent, so f.py's dependents are only e.py and g.py.
  // pkg/__init__.py is the package pkg, and tests/test_g.py is the only test, with module name
  // tests.test_g.
  EXPECT_EQ(result.modules, (std::vector<ModuleInspection>{
                                {"e.py", "e", {"f.py"}, {}, false, false},
                                {"f.py", "f", {"h.py"}, {"e.py", "g.py"}, false, false},
                                {"g.py", "g", {"f.py", "h.py"}, {"tests/test_g.py"}, false, false},
                                {"h.py", "h", {}, {"f.py", "g.py"}, false, false},
                                {"lonely.py", "lonely", {}, {}, false, false},
                                {"pkg/__init__.py", "pkg", {}, {}, true, false},
                                {"tests/test_g.py", "tests.test_g", {"g.py"}, {}, false, true},
                            }));
  // Each edge carries the import behind it. lonely.py and the os and sys imports give no edge
  // because they resolve to no file.
  EXPECT_EQ(edge_texts(result.edges),
            (Texts{"e.py -> f.py: import f@1:8", "f.py -> h.py: import h@2:8",
                   "g.py -> f.py: import f@1:8", "g.py -> h.py: import h@2:8",
                   "tests/test_g.py -> g.py: import g@1:8"}));
  // One trace per import, grouped by file in path text order and by source order within a file.
  // h.py and pkg/__init__.py import nothing, so they give no trace. The relative import above the
  // top is invalid, with no candidates.
  EXPECT_EQ(trace_texts(result.traces), (Texts{
                                            "e.py: import f@1:8 resolved [f] f=f.py",
                                            "f.py: import os@1:8 unresolved [os]",
                                            "f.py: import h@2:8 resolved [h] h=h.py",
                                            "f.py: from .. import z@3:16 invalid []",
                                            "g.py: import f@1:8 resolved [f] f=f.py",
                                            "g.py: import h@2:8 resolved [h] h=h.py",
                                            "lonely.py: import sys@1:8 unresolved [sys]",
                                            "tests/test_g.py: import g@1:8 resolved [g] g=g.py",
                                        }));
}

TEST_F(GraphInspectionTest, FocusShowsItsOwnImportsAndThoseOfItsImporters) {
  const RepositoryWorkspace workspace = open();
  // A relative spelling and an absolute path inside the repository must both end up as the same
  // focus, f.py.
  for (const std::filesystem::path& given : {std::filesystem::path("./f.py"), repo_.path("f.py")}) {
    const GraphInspectionResult result = inspect(workspace, given);
    ASSERT_TRUE(result.focus) << given;
    EXPECT_EQ(result.focus->native(), "f.py");
    // Only the focus is listed as a module, although its importers' records are read for edges.
    EXPECT_EQ(module_texts(result.modules), Texts{"f.py"});
    // The focus's own edges come first from the search but sort after e.py's.
    EXPECT_EQ(edge_texts(result.edges),
              (Texts{"e.py -> f.py: import f@1:8", "f.py -> h.py: import h@2:8",
                     "g.py -> f.py: import f@1:8"}));
    // Traces cover only the focus's own imports, not those of e.py or g.py.
    EXPECT_EQ(trace_texts(result.traces), (Texts{"f.py: import os@1:8 unresolved [os]",
                                                 "f.py: import h@2:8 resolved [h] h=h.py",
                                                 "f.py: from .. import z@3:16 invalid []"}));
  }
}

TEST_F(GraphInspectionTest, FocusOnAnIsolatedFile) {
  // lonely.py imports only sys and nothing imports it, so there are no edges, while its single
  // trace still shows the failed import.
  const GraphInspectionResult result = inspect(open(), "lonely.py");
  EXPECT_EQ(result.modules,
            (std::vector<ModuleInspection>{{"lonely.py", "lonely", {}, {}, false, false}}));
  EXPECT_TRUE(result.edges.empty());
  EXPECT_EQ(trace_texts(result.traces), Texts{"lonely.py: import sys@1:8 unresolved [sys]"});
}

TEST_F(GraphInspectionTest, FocusMustBeAnIndexedFile) {
  const RepositoryWorkspace workspace = open();
  TempTree elsewhere("kelvon-outside");
  const std::filesystem::path outside = elsewhere.write("other.py", "");
  // Three failures of the focus check, each with the exact message shown to the user: a missing
  // file, an existing file outside the repository, and an excluded file.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {"missing.py", "input file `missing.py` does not exist or cannot be read"},
      {outside, "input file `" + outside.string() + "` is outside repository `" +
                    repo_.root().string() + "`"},
      {"build/gen.py", "Python file `build/gen.py` was not indexed in this repository"},
  };
  for (const auto& [focus, error] : cases) {
    auto result = inspect_graph(workspace, focus);
    // ASSERT stops at the first case that wrongly succeeds, because its error could not be read.
    ASSERT_FALSE(result) << focus;
    EXPECT_EQ(message(result.error()), error);
  }
}

// Resolved modules come from the stored record; their files from the index
// and the overlay, where nothing may provide one any more.
TEST_F(GraphInspectionTest, ResolvedModuleWithoutAProviderIsLeftOutOfItsMatches) {
  // Not const, because the overlay is edited below.
  RepositoryWorkspace workspace = open();
  StoredFile record;
  record.path = "lonely.py";
  record.module = "lonely";
  record.resolutions = {resolution("ghost", 1, 8, true), resolution("h", 2, 8, true)};
  record.resolutions[0].resolution.candidate_modules = {"ghost"};
  record.resolutions[1].resolution.candidate_modules = {"h"};
  // The overlay's record stands in for lonely.py's stored one in this workspace, so its two
  // resolved imports are the ones traced.
  workspace.overlay.reresolved_files["lonely.py"] = record;
  // Two providers: the first by text, h.py before h/x.py.
  workspace.overlay.added_module_paths["h"] = {"h/x.py"};

  const GraphInspectionResult result = inspect(workspace, "lonely.py");
  // ghost keeps its resolved status and its candidate but lists no match, while h matches h.py.
  EXPECT_EQ(trace_texts(result.traces), (Texts{"lonely.py: import ghost@1:8 resolved [ghost]",
                                               "lonely.py: import h@2:8 resolved [h] h=h.py"}));
}

// The store, a state built in memory, and a store another open holds (the
// queries fall back to memory) give the same answers.
TEST_F(GraphInspectionTest, AnswersAreTheSameFromStoreMemoryAndAHeldStore) {
  struct Answers {
    std::vector<UnresolvedImport> unresolved;
    GraphInspectionResult whole;
    GraphInspectionResult focused;
    DependencyExplanation why;
  };
  // Runs every query once against a workspace. A failure is flagged but leaves the default answers
  // in place, which then differ from the store's and fail the comparisons.
  const auto answer = [&](const RepositoryWorkspace& workspace) {
    Answers answers;
    auto unresolved = list_unresolved_imports(workspace);
    auto whole = inspect_graph(workspace, std::nullopt);
    auto focused = inspect_graph(workspace, "f.py");
    auto why = explain_files(workspace, "h.py", "tests/test_g.py");
    EXPECT_TRUE(unresolved && whole && focused && why);
    if (unresolved) answers.unresolved = std::move(*unresolved);
    if (whole) answers.whole = std::move(*whole);
    if (focused) answers.focused = std::move(*focused);
    if (why) answers.why = std::move(*why);
    return answers;
  };

  const RepositoryWorkspace stored = open();
  const Answers from_store = answer(stored);
  // The store's answers are checked on their own first, so the comparisons below cannot pass
  // merely because every side is empty.
  EXPECT_EQ(texts_of_path(from_store.why), (Texts{"tests/test_g.py", "g.py", "h.py"}));
  EXPECT_EQ(from_store.unresolved.size(), 3u);

  // With the index disabled, the workspace builds its graph in memory.
  auto memory = open_workspace(repo_.root(), IndexLocation{IndexLocation::Disabled{}});
  ASSERT_TRUE(memory) << message(memory.error());
  ASSERT_TRUE(std::holds_alternative<IndexSource::Memory>(memory->index.value));
  const Answers from_memory = answer(*memory);

  auto holder =
      index::Store::open_read_write(std::get<IndexSource::Store>(stored.index.value).file);
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_FALSE(index::with_index_view(stored.index,
                                      [](IndexView&) { return std::expected<int, CoreError>(0); }));
  const Answers while_held = answer(stored);

  // Results compare whole, with defaulted equality, so paths, orders and every trace field must
  // match.
  for (const Answers* other : {&from_memory, &while_held}) {
    EXPECT_EQ(other->unresolved, from_store.unresolved);
    EXPECT_EQ(other->whole, from_store.whole);
    EXPECT_EQ(other->focused, from_store.focused);
    EXPECT_EQ(other->why, from_store.why);
  }
}

// A module lookup that fails on a damaged table sends the inspection to
// memory, as any failing read does, rather than leave every match out.
TEST_F(GraphInspectionTest, DamagedModulesTableTracesAsAFreshIndex) {
  const RepositoryWorkspace stored = open();
  const GraphInspectionResult fresh = inspect(stored, std::nullopt);
  // Damages the modules table on disk so that module lookups through the store fail.
  testing::zero_table_root_page(std::get<IndexSource::Store>(stored.index.value).file,
                                index::MODULES_TABLE);
  // The store itself fails the lookup.
  ASSERT_FALSE(index::with_index_view(
      stored.index, [&](IndexView& view) { return module_file_paths(stored, view, "h"); }));

  // Whole and focused inspections must equal those from an undamaged index, so the failing lookup
  // must send the query to memory rather than drop matches.
  EXPECT_EQ(inspect(stored, std::nullopt), fresh);
  EXPECT_EQ(inspect(stored, "f.py"), inspect(open(), "f.py"));
  // g.py's traces must still carry their matches, f=f.py and h=h.py.
  EXPECT_EQ(
      trace_texts(inspect(stored, "g.py").traces),
      (Texts{"g.py: import f@1:8 resolved [f] f=f.py", "g.py: import h@2:8 resolved [h] h=h.py"}));
}

}  // namespace
}  // namespace kelvon::analysis
