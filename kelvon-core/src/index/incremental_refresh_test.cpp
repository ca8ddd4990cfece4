/*
 * Checks the incremental refresh against full rebuilds. Each test builds a store with the same
 * scan and write a rebuild uses, then changes the working tree. It refreshes with a delta that
 * names the touched paths, and either inspects the returned IndexUpdate or applies it and compares
 * all tables with a fresh rebuild of the same tree. The fixture holds three temporary trees: the
 * repository, the folder of store files, and an outside tree that a link can point into. Every
 * refresh reads the metadata last written to the store, so calls within one test see each earlier
 * apply.
 */
#include "index/incremental_refresh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/path_text.h"
#include "index/index_store.h"
#include "index/scan.h"
#include "index/snapshot_store.h"
#include "python/core_error.h"
#include "testing/store_dump.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

namespace fs = std::filesystem;
using python::CoreError;
using testing::TempTree;

// Baselines built here differ only by head, because working_paths is fixed. Two calls with the
// same head therefore compare equal, and that decides whether a refresh may leave the metadata
// untouched.
GitBaseline baseline_at(std::string head) {
  GitBaseline baseline;
  baseline.head = std::move(head);
  baseline.working_paths = {"a.py"};
  return baseline;
}

struct SourceText {
  std::string path;
  std::string content;
};

// One change to the working tree.
struct Edit {
  // apply_edits runs edits in list order. Scenarios remove a path before Link, MakeFolder or
  // MakeFifo reuses it, because these kinds do not replace an existing entry.
  enum Kind { Write, Remove, Link, MakeFolder, MakeFifo, SetTime } kind;
  std::string path;
  std::string text;  // the content, the link's target, or nothing
};

class IncrementalRefreshTest : public ::testing::Test {
 protected:
  // The store lives in its own tree so that scanning the repository never meets it.
  fs::path store_file() const { return stores_.path("index.sqlite3"); }

  void write_tree(const std::vector<SourceText>& files) const {
    for (const SourceText& file : files) repo_.write(file.path, file.content);
  }

  void apply_edits(const std::vector<Edit>& edits) const {
    for (const Edit& edit : edits) {
      const fs::path target = repo_.path(edit.path);
      switch (edit.kind) {
        case Edit::Write:
          repo_.write(edit.path, edit.text);
          break;
        case Edit::Remove:
          // remove_all, so that removing a folder such as pkg/mod also takes its contents.
          fs::remove_all(target);
          break;
        case Edit::Link:
          fs::create_directories(target.parent_path());
          // A relative target such as "c.py" resolves against the link's own folder.
          fs::create_symlink(edit.text, target);
          break;
        case Edit::MakeFolder:
          fs::create_directories(target);
          break;
        case Edit::MakeFifo:
          // An ASSERT inside this void helper returns from the helper only, but it still marks the
          // test as failed.
          ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
          break;
        case Edit::SetTime:
          // Moves the modification time by 7 seconds and leaves the bytes alone. The content hash
          // stays the same while the stored state differs.
          fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(7));
          break;
      }
    }
  }

  // The metadata a rebuild stores for the tree as it is now.
  IndexMetadata metadata_of(const IndexSnapshot& snapshot, uint64_t generation,
                            GitBaseline baseline) const {
    IndexMetadata metadata;
    metadata.parser = "parser";
    metadata.resolver = std::string(RESOLVER_IDENTITY);
    metadata.repository = std::string(64, 'b');
    metadata.repository_path = repo_.root().string();
    metadata.configuration = std::string(64, 'c');
    metadata.generation = generation;
    // Roots are stored as portable text. The refresh turns each entry back into a path and
    // compares it with the resolved roots position by position, so any mismatch gives
    // SourceRootsChanged.
    for (const fs::path& root : snapshot.source_roots) {
      metadata.source_roots.push_back(analysis::portable_path_text(root));
    }
    // The summary comes from the snapshot itself, so the refresh's adjusted counts can be checked
    // against a rebuild's.
    metadata.summary = summarize_files(snapshot);
    metadata.git_baseline = std::move(baseline);
    return metadata;
  }

  // Scans the tree and writes it into `file` as a rebuild does.
  void rebuild_into(const fs::path& file, uint64_t generation = 7,
                    GitBaseline baseline = baseline_at("before")) {
    // The scan uses no extra paths, the same as the empty span refresh passes.
    auto snapshot = scan_repository_snapshot(repo_.root(), configuration_, {});
    ASSERT_TRUE(snapshot) << python::display_core_error(snapshot.error());
    auto store = Store::open_read_write(file);
    ASSERT_TRUE(store) << store.error();
    auto written =
        write_snapshot_tables(*store, *snapshot, metadata_of(*snapshot, generation, baseline));
    ASSERT_TRUE(written) << written.error();
  }

  IndexMetadata stored_metadata() {
    auto store = Store::open_read_write(store_file());
    EXPECT_TRUE(store) << store.error();
    auto metadata = read_index_metadata(*store);
    EXPECT_TRUE(metadata && *metadata);
    return clone_index_metadata(**metadata);
  }

  // The touched paths become the delta's candidate paths. The default head "after" differs from
  // the rebuild's "before", so the metadata changes even when no file does.
  std::expected<IndexUpdate, RefreshFailure> refresh(std::vector<std::string> touched,
                                                     GitBaseline baseline = baseline_at("after")) {
    const IndexMetadata stored = stored_metadata();
    auto store = Store::open_read_write(store_file());
    EXPECT_TRUE(store) << store.error();
    const GitDelta delta{std::move(baseline), std::move(touched), std::nullopt};
    return refresh_index_incrementally(*store, repo_.root(), configuration_, stored, delta, {});
  }

  void apply(const IndexUpdate& update) {
    auto store = Store::open_read_write(store_file());
    ASSERT_TRUE(store) << store.error();
    // The update is applied through a separate store opening, as the caller of the refresh would
    // apply it.
    auto written = write_index_changes(*store, update);
    ASSERT_TRUE(written) << written.error();
  }

  // The refreshed store against a fresh rebuild of the same tree, all five
  // tables, the metadata's generation and baseline aside.
  std::string differences_from_rebuild() {
    const fs::path rebuilt = stores_.path("rebuilt.sqlite3");
    // Removing the rebuilt file first makes every rebuild start empty, with no tables left from an
    // earlier scenario.
    fs::remove(rebuilt);
    rebuild_into(rebuilt);
    auto expected = testing::dump_index_store_file(rebuilt);
    auto actual = testing::dump_index_store_file(store_file());
    // A non-empty text on failure makes the EXPECT_EQ against "" fail and show the reason.
    if (!expected || !actual) return "dump failed";
    auto left = testing::comparable_store_dump(std::move(*expected));
    auto right = testing::comparable_store_dump(std::move(*actual));
    if (!left || !right) return "metadata does not decode";
    return testing::describe_store_differences(*left, *right);
  }

  template <typename T>
  static const T* core_error_of(const std::expected<IndexUpdate, RefreshFailure>& result) {
    // Gives nullptr when the refresh succeeded, failed with SourceRootsChanged or IndexReadFailed,
    // or failed with another CoreError kind. A single check against nullptr therefore tests both
    // the failure and its kind.
    if (result) return nullptr;
    const auto* core = std::get_if<CoreError>(&result.error());
    return core ? core->get_if<T>() : nullptr;
  }
  // The deleted overload rejects a temporary result, whose error the returned pointer would point
  // into after it is destroyed.
  template <typename T>
  static const T* core_error_of(std::expected<IndexUpdate, RefreshFailure>&&) = delete;

  TempTree repo_{"kelvon-refresh-repo"};
  TempTree stores_{"kelvon-refresh-store"};
  TempTree outside_{"kelvon-refresh-outside"};
  python::RepositoryConfiguration configuration_;
};

// Turns any refresh failure into readable text for assertion output.
std::string failure_text(const RefreshFailure& failure) {
  if (const auto* core = std::get_if<CoreError>(&failure)) return python::display_core_error(*core);
  if (const auto* read = std::get_if<IndexReadFailed>(&failure))
    return "read failed: " + read->detail;
  return "source roots changed";
}

struct Scenario {
  const char* name;
  std::vector<SourceText> before;
  std::vector<Edit> edits;
  // The paths the delta names. A path left out is not re-examined, even when the edits touched it.
  std::vector<std::string> touched;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"body edit below the imports",
       {{"a.py", "import b\n\ndef f():\n    return 1\n"}, {"b.py", ""}},
       {{Edit::Write, "a.py", "import b\n\ndef f():\n    return 22\n"}},
       {"a.py"}},
      {"modification time only",
       {{"a.py", "import b\n"}, {"b.py", ""}},
       {{Edit::SetTime, "a.py", ""}},
       {"a.py"}},
      {"imported file deleted",
       {{"a.py", "import b\n"}, {"b.py", "x = 1\n"}},
       {{Edit::Remove, "b.py", ""}},
       {"b.py"}},
      {"file added that an importer was waiting for",
       {{"a.py", "import c\nfrom c import d\n"}, {"b.py", ""}},
       {{Edit::Write, "c.py", ""}},
       {"c.py"}},
      {"module replaced by a package in one change",
       {{"app.py", "from pkg import mod\nimport pkg.mod\n"},
        {"pkg/__init__.py", ""},
        {"pkg/mod.py", "import os\n"}},
       {{Edit::Remove, "pkg/mod.py", ""},
        {Edit::Write, "pkg/mod/__init__.py", "from . import x\n"}},
       {"pkg/mod.py", "pkg/mod/__init__.py"}},
      // The newcomer sorts first, so only vacating before any claim spares
      // an ambiguity.
      {"package replaced by a module in one change",
       {{"app.py", "import pkg.mod\n"}, {"pkg/__init__.py", ""}, {"pkg/mod/__init__.py", ""}},
       {{Edit::Remove, "pkg/mod", ""}, {Edit::Write, "pkg/mod.py", "import app\n"}},
       {"pkg/mod.py", "pkg/mod/__init__.py"}},
      {"imports changed to another module",
       {{"a.py", "import b\n"}, {"b.py", ""}, {"c.py", ""}},
       {{Edit::Write, "a.py", "import c\nimport nowhere\nfrom .. import up\n"}},
       {"a.py"}},
      {"importer and imported file both deleted",
       {{"a.py", "import b\n"}, {"b.py", "import a\n"}, {"c.py", "import b\n"}},
       {{Edit::Remove, "a.py", ""}, {Edit::Remove, "b.py", ""}},
       {"a.py", "b.py"}},
      {"new package and test file",
       {{"a.py", "import pkg2.x\n"}},
       {{Edit::Write, "pkg2/__init__.py", "import pkg2\n"},
        {Edit::Write, "pkg2/x.py", "from . import y\n"},
        {Edit::Write, "test_a.py", "import a\n"}},
       {"pkg2/__init__.py", "pkg2/x.py", "test_a.py"}},
      {"candidate became a folder",
       {{"a.py", "import b\n"}, {"b.py", ""}},
       {{Edit::Remove, "b.py", ""}, {Edit::MakeFolder, "b.py", ""}},
       {"b.py"}},
      {"candidate became a link to a file",
       {{"a.py", "import b\n"}, {"b.py", ""}, {"c.py", ""}},
       {{Edit::Remove, "b.py", ""}, {Edit::Link, "b.py", "c.py"}},
       {"b.py"}},
      // The walk indexes regular files only; reading a pipe would block.
      {"candidate became a pipe",
       {{"a.py", "import b\n"}, {"b.py", ""}},
       {{Edit::Remove, "b.py", ""}, {Edit::MakeFifo, "b.py", ""}},
       {"b.py"}},
      // A parent folder that became a file: lstat fails with ENOTDIR.
      {"parent folder became a file",
       {{"a.py", "import pkg.mod\n"}, {"pkg/__init__.py", ""}, {"pkg/mod.py", ""}},
       {{Edit::Remove, "pkg", ""}, {Edit::Write, "pkg", "not a folder\n"}},
       {"pkg/__init__.py", "pkg/mod.py"}},
      {"non-Python and skipped paths are no files",
       {{"a.py", "import b\n"}, {"b.py", ""}},
       {{Edit::Write, "notes.txt", "x"}, {Edit::Write, ".venv/lib.py", "import a\n"}},
       {".venv/lib.py", "notes.txt"}},
      {"self-importing package deleted",
       {{"a.py", "import pkg\n"}, {"pkg/__init__.py", "import pkg\n"}},
       {{Edit::Remove, "pkg/__init__.py", ""}},
       {"pkg/__init__.py"}},
  };
  return all;
}

TEST_F(IncrementalRefreshTest, RefreshedStoreEqualsRebuild) {
  // Each scenario starts from an empty repository and an empty store, so no scenario sees files or
  // records left by another.
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    fs::remove_all(repo_.root());
    fs::create_directories(repo_.root());
    fs::remove(store_file());
    write_tree(scenario.before);
    rebuild_into(store_file());
    apply_edits(scenario.edits);
    auto update = refresh(scenario.touched);
    // A failed refresh stops the whole loop, so later scenarios do not run.
    ASSERT_TRUE(update) << failure_text(update.error());
    apply(*update);
    EXPECT_EQ(differences_from_rebuild(), "");
  }
}

// A folder on the way that became a link is not followed, as the walk
// would not: the files behind it leave the index.
TEST_F(IncrementalRefreshTest, FolderTurnedLinkIsNotFollowed) {
  write_tree({{"a.py", "import vendor.lib\n"}, {"vendor/__init__.py", ""}, {"vendor/lib.py", ""}});
  rebuild_into(store_file());
  fs::remove_all(repo_.path("vendor"));
  outside_.write("__init__.py", "");
  outside_.write("lib.py", "import os\n");
  outside_.write("extra.py", "");
  // The folder vendor is now a link to the outside tree. probe_candidate rejects every path whose
  // way from the root crosses it.
  fs::create_directory_symlink(outside_.root(), repo_.path("vendor"));

  auto update = refresh({"vendor/__init__.py", "vendor/extra.py", "vendor/lib.py"});
  ASSERT_TRUE(update);
  // extra.py has no stored record, and behind a link it is no file, so there is nothing to write
  // for it.
  EXPECT_FALSE(update->file_changes.contains("vendor/extra.py"));
  ASSERT_TRUE(update->file_changes.contains("vendor/lib.py"));
  // A present key with no record means the stored lib.py is deleted.
  EXPECT_FALSE(update->file_changes.at("vendor/lib.py"));
  apply(*update);
  EXPECT_EQ(differences_from_rebuild(), "");
}

TEST_F(IncrementalRefreshTest, BodyEditKeepsResolutionsAndKeys) {
  write_tree({{"a.py", "import b\n\ndef f():\n    return 1\n"}, {"b.py", ""}});
  rebuild_into(store_file());
  auto before = scan_repository_snapshot(repo_.root(), configuration_, {});
  ASSERT_TRUE(before);
  repo_.write("a.py", "import b\n\ndef f():\n    return 22\n");

  // The hash differs, but the imports, module and package flag match the stored record, so the
  // stored resolutions and dependencies are copied without re-resolving. No module moves, so no
  // keys change either.
  auto update = refresh({"a.py"});
  ASSERT_TRUE(update);
  ASSERT_EQ(update->file_changes.size(), 1u);
  const StoredFile& fresh = *update->file_changes.at("a.py");
  const StoredFile& old = before->files.at("a.py");
  EXPECT_NE(fresh.content_hash, old.content_hash);
  EXPECT_EQ(fresh.resolutions, old.resolutions);
  EXPECT_EQ(fresh.dependencies, old.dependencies);
  EXPECT_TRUE(update->module_changes.empty());
  EXPECT_TRUE(update->reverse_changes.empty());
  EXPECT_TRUE(update->candidate_changes.empty());
}

TEST_F(IncrementalRefreshTest, TimeOnlyChangeRewritesTheStateAlone) {
  write_tree({{"a.py", "import b\n"}, {"b.py", ""}});
  rebuild_into(store_file());
  auto before = scan_repository_snapshot(repo_.root(), configuration_, {});
  ASSERT_TRUE(before);
  apply_edits({{Edit::SetTime, "a.py", ""}});

  // b.py is touched but unchanged. Its fresh record equals the stored one, so it gets no entry,
  // and exactly one change remains. a.py keeps its hash, so its stored imports are reused without
  // parsing.
  auto update = refresh({"a.py", "b.py"});
  ASSERT_TRUE(update);
  ASSERT_EQ(update->file_changes.size(), 1u);
  StoredFile fresh = clone_stored_file(*update->file_changes.at("a.py"));
  EXPECT_NE(fresh.state, before->files.at("a.py").state);
  // Copying the old state back lets the equality check cover every other field.
  fresh.state = before->files.at("a.py").state;
  EXPECT_TRUE(stored_file_equals(fresh, before->files.at("a.py")));
  EXPECT_TRUE(update->reverse_changes.empty());
  EXPECT_TRUE(update->candidate_changes.empty());
}

TEST_F(IncrementalRefreshTest, DeletingImportedFileDropsTheEdgeAndCounts) {
  write_tree({{"a.py", "import b\n"}, {"b.py", ""}});
  rebuild_into(store_file());
  const StoredSummary stored = stored_metadata().summary;
  fs::remove(repo_.path("b.py"));

  // b is vacated. Its stored importer a.py is re-resolved, which drops the dependency key (b.py,
  // a.py). The candidate key (b, a.py) is neither added nor removed, because a.py names b as a
  // candidate before and after. The counts go from 2 files and 2 modules to 1 and 1, from 1 edge
  // to 0, and the lost edge becomes one more unresolved import.
  auto update = refresh({"b.py"});
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->module_changes.at("b"));
  EXPECT_EQ(update->reverse_changes.at({"b.py", "a.py"}), false);
  EXPECT_FALSE(update->candidate_changes.contains({"b", "a.py"}));
  const StoredSummary& summary = update->new_metadata.summary;
  EXPECT_EQ(summary.python_files, stored.python_files - 1);
  EXPECT_EQ(summary.modules, stored.modules - 1);
  EXPECT_EQ(summary.import_edges, 0u);
  EXPECT_EQ(summary.unresolved_imports, stored.unresolved_imports + 1);
}

TEST_F(IncrementalRefreshTest, UnchangedTreeWritesOnlyANewBaseline) {
  write_tree({{"a.py", "import b\n"}, {"b.py", ""}});
  rebuild_into(store_file(), 41);
  const IndexMetadata stored = stored_metadata();

  // Same head and an unchanged a.py leave nothing pending, so the metadata is returned as stored,
  // generation 41 included.
  auto same = refresh({"a.py"}, baseline_at("before"));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->metadata_changed);
  EXPECT_EQ(same->new_metadata, stored);
  EXPECT_TRUE(same->file_changes.empty() && same->module_changes.empty());
  EXPECT_TRUE(same->reverse_changes.empty() && same->candidate_changes.empty());

  // Only the baseline moved, so generation 41 becomes 42 while the summary stays as stored.
  auto moved = refresh({"a.py"}, baseline_at("after"));
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->metadata_changed);
  EXPECT_EQ(moved->new_metadata.generation, 42u);
  EXPECT_EQ(moved->new_metadata.git_baseline, baseline_at("after"));
  EXPECT_EQ(moved->new_metadata.summary, stored.summary);
  EXPECT_TRUE(moved->file_changes.empty() && moved->module_changes.empty());
}

TEST_F(IncrementalRefreshTest, GenerationStaysAtItsLargestValue) {
  write_tree({{"a.py", ""}});
  rebuild_into(store_file(), UINT64_MAX);
  // With no candidates, only the new baseline changes the metadata. The generation is not
  // incremented past UINT64_MAX and stays there.
  auto update = refresh({}, baseline_at("after"));
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->metadata_changed);
  EXPECT_EQ(update->new_metadata.generation, UINT64_MAX);
}

TEST_F(IncrementalRefreshTest, AmbiguousModuleNamesTheEarlierFileInPathOrderFirst) {
  struct Case {
    const char* name;
    std::vector<SourceText> before;
    std::vector<std::string> added;
    std::string first;
    std::string second;
  };
  // The holders of a module are sorted in path order, and the error names the first two in that
  // order. A stored holder joins the list only when it is not itself a candidate.
  const std::vector<Case> cases = {
      // pkg/mod/ comes before pkg/mod.py in path order, after it by bytes.
      {"stored file holds the module",
       {{"pkg/__init__.py", ""}, {"pkg/mod/__init__.py", ""}},
       {"pkg/mod.py"},
       "pkg/mod/__init__.py",
       "pkg/mod.py"},
      {"new file before the stored holder",
       {{"pkg/__init__.py", ""}, {"pkg/mod.py", ""}},
       {"pkg/mod/__init__.py"},
       "pkg/mod/__init__.py",
       "pkg/mod.py"},
      {"two new files",
       {{"pkg/__init__.py", ""}},
       {"pkg/mod/__init__.py", "pkg/mod.py"},
       "pkg/mod/__init__.py",
       "pkg/mod.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo_.root());
    fs::create_directories(repo_.root());
    write_tree(c.before);
    rebuild_into(store_file());
    for (const std::string& path : c.added) repo_.write(path, "");
    // Only the added paths are named, so the stored files are read from the store alone.
    auto update = refresh(c.added);
    const auto* ambiguous = core_error_of<CoreError::AmbiguousModule>(update);
    ASSERT_NE(ambiguous, nullptr);
    EXPECT_EQ(ambiguous->module, "pkg.mod");
    EXPECT_EQ(ambiguous->first, fs::path(c.first));
    EXPECT_EQ(ambiguous->second, fs::path(c.second));
  }
}

TEST_F(IncrementalRefreshTest, FailuresOfTheTree) {
  write_tree({{"a.py", "import b\n"}, {"b.py", ""}});
  rebuild_into(store_file());

  // Nothing is applied between these refreshes, so each one compares against the same stored
  // records. The new hash forces a parse, and the parse fails.
  repo_.write("a.py", "def (:\n");
  const auto broken = refresh({"a.py"});
  EXPECT_NE(core_error_of<python::ImportParseError>(broken), nullptr);

  // Byte 0xff is not valid UTF-8, so the read step fails and the error carries the path relative
  // to the root.
  repo_.write("a.py", "x = '\xff'\n");
  const auto not_utf8 = refresh({"a.py"});
  const auto* unreadable = core_error_of<CoreError::ReadSource>(not_utf8);
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->path, fs::path("a.py"));

  fs::remove(repo_.path("a.py"));
  fs::remove(repo_.path("b.py"));
  // Both routes give NoPythonFiles with the root. If root resolution fails, no candidate is left
  // and the 2 stored files are both candidates. Otherwise the adjusted count of Python files drops
  // to 0.
  const auto deleted = refresh({"a.py", "b.py"});
  const auto* empty = core_error_of<CoreError::NoPythonFiles>(deleted);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->root, repo_.root());
}

TEST_F(IncrementalRefreshTest, CreatingSrcChangesTheSourceRoots) {
  write_tree({{"a.py", ""}});
  rebuild_into(store_file());
  repo_.write("src/app.py", "");
  // The test expects the new src folder to change the resolved roots, so the refresh stops with
  // SourceRootsChanged before it reads any file.
  auto update = refresh({"src/app.py"});
  ASSERT_FALSE(update);
  EXPECT_TRUE(std::holds_alternative<SourceRootsChanged>(update.error()));
}

TEST_F(IncrementalRefreshTest, StoreFailuresAreReadFailures) {
  write_tree({{"a.py", "import b\n"}, {"b.py", ""}});
  {
    // A store without tables.
    auto store = Store::open_read_write(store_file());
    ASSERT_TRUE(store);
  }
  auto snapshot = scan_repository_snapshot(repo_.root(), configuration_, {});
  ASSERT_TRUE(snapshot);
  const IndexMetadata metadata = metadata_of(*snapshot, 1, baseline_at("before"));
  {
    auto store = Store::open_read_write(store_file());
    const GitDelta delta{baseline_at("after"), {"a.py"}, std::nullopt};
    auto update =
        refresh_index_incrementally(*store, repo_.root(), configuration_, metadata, delta, {});
    ASSERT_FALSE(update);
    EXPECT_TRUE(std::holds_alternative<IndexReadFailed>(update.error()));
  }

  // An importer listed in "candidates" that "files" does not hold.
  rebuild_into(store_file());
  IndexUpdate ghost;
  // Records a candidate key for an importer that has no file record.
  ghost.candidate_changes[{"c", "ghost.py"}] = true;
  apply(ghost);
  repo_.write("c.py", "");
  // The new c.py makes module c affected. Step 4 then lists ghost.py as an importer, and Step 5
  // finds no stored record for it, which is an IndexReadFailed.
  auto update = refresh({"c.py"});
  ASSERT_FALSE(update);
  EXPECT_TRUE(std::holds_alternative<IndexReadFailed>(update.error()));
}

}  // namespace
}  // namespace kelvon::index
