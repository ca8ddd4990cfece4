/*
 * Tests for open_repository_index, which answers an index open from a store in a cache folder by
 * rebuilding it, reusing it, refreshing it, or building in memory when no store can be used. Each
 * test makes its own committed TempGitRepo and a TempTree cache, opens the index one or more
 * times, and checks the open's kind, its summary and the store left on disk. Stores are compared
 * through masked dumps, most often against a clean rebuild in an unused folder, so an answer must
 * not depend on the store's history. Later tests damage the store, put links, FIFOs or folders at
 * its names, hold it open, kill a writer with SIGKILL, or run sixteen forked opens at once.
 */
#include "index/index_open.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "index/configuration_fingerprint.h"
#include "index/index_store.h"
#include "index/record_json.h"
#include "index/scan.h"
#include "index/snapshot_store.h"
#include "python/core_error.h"
#include "testing/git_repo.h"
#include "testing/guarded_fifo.h"
#include "testing/store_damage.h"
#include "testing/store_dump.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

using testing::TempGitRepo;
using testing::TempTree;

// Most tests place their store with this Custom location. The folder need not exist beforehand:
// the open creates it, as every test that passes a fresh cache path shows.
IndexLocation in(const std::filesystem::path& directory) {
  return IndexLocation{IndexLocation::Custom{directory}};
}

// Gives an empty string on success and the displayed error otherwise. Comparing two of these
// compares both whether the opens succeeded and, for failures, their exact messages.
std::string describe(const std::expected<OpenedIndex, python::CoreError>& opened) {
  return opened ? "" : python::display_core_error(opened.error());
}

// With the default six this writes 9 Python files: pkg/__init__.py, m0 to m5, core.py and
// tests/test_core.py, which is why several tests expect python_files of 9. Each mN imports
// pkg.core, os and mN+1, so the last module imports one that does not exist. Everything is
// committed, so the new HEAD becomes the baseline the first open records.
void fill(TempGitRepo& repo, int files = 6) {
  repo.write("pkg/__init__.py", "from . import core\n");
  for (int i = 0; i < files; ++i) {
    repo.write("pkg/m" + std::to_string(i) + ".py",
               "import pkg.core\nimport os\nfrom pkg import m" + std::to_string(i + 1) + "\n");
  }
  repo.write("pkg/core.py", "import json\n");
  repo.write("tests/test_core.py", "import pkg.core\n");
  repo.commit("initial");
}

// The tables a clean rebuild of the repository writes, metadata masked.
testing::StoreDump clean_rebuild(const std::filesystem::path& root, const TempTree& cache,
                                 const std::string& name) {
  // The named folder must be unused, since a store already there would be reused and the Rebuilt
  // expectation would fail. Callers pass a new name each time for this reason.
  auto opened = open_repository_index(root, in(cache.path(name)), {});
  EXPECT_TRUE(opened) << describe(opened);
  EXPECT_EQ(opened->kind, IndexOpenKind::Rebuilt);
  auto dump = testing::dump_index_store_file(cache.path(name) / INDEX_FILE_NAME);
  EXPECT_TRUE(dump) << dump.error();
  auto masked = testing::comparable_store_dump(std::move(*dump));
  EXPECT_TRUE(masked);
  return *masked;
}

// On a failed dump or mask this records the failure and returns an empty dump, so the comparison
// that follows still runs instead of dereferencing an error.
testing::StoreDump masked_dump(const std::filesystem::path& file) {
  auto dump = testing::dump_index_store_file(file);
  EXPECT_TRUE(dump) << dump.error();
  if (!dump) return {};
  auto masked = testing::comparable_store_dump(std::move(*dump));
  EXPECT_TRUE(masked);
  return masked ? *masked : testing::StoreDump{};
}

// A first open must build the store with generation 1 and a Git baseline at the current HEAD. A
// second open with nothing changed must reuse it and leave its modification time as it was.
TEST(IndexOpen, FirstOpenRebuildsSecondReusesWithoutWriting) {
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  auto first = open_repository_index(repo.root(), in(cache.path("idx")), {});
  ASSERT_TRUE(first) << describe(first);
  EXPECT_EQ(first->kind, IndexOpenKind::Rebuilt);
  EXPECT_EQ(first->summary.python_files, 9u);
  EXPECT_EQ(first->summary.tests, 1u);
  const auto file = cache.path("idx") / INDEX_FILE_NAME;
  ASSERT_TRUE(std::holds_alternative<IndexSource::Store>(first->source.value));
  EXPECT_EQ(std::get<IndexSource::Store>(first->source.value).file, file);

  auto store = Store::open_read_only(file);
  ASSERT_TRUE(store);
  auto metadata = read_index_metadata(*store);
  ASSERT_TRUE(metadata && *metadata);
  EXPECT_EQ((*metadata)->generation, 1u);
  ASSERT_TRUE((*metadata)->git_baseline);
  EXPECT_EQ((*metadata)->git_baseline->head, repo.head());
  // Replacing the value with an error destroys the read-only Store before the second open. A store
  // held open elsewhere makes an open build in memory, as a later test shows.
  store = std::unexpected("closed");

  // The unchanged write time is the evidence that reuse wrote nothing to the file.
  const auto before = std::filesystem::last_write_time(file);
  auto second = open_repository_index(repo.root(), in(cache.path("idx")), {});
  ASSERT_TRUE(second) << describe(second);
  EXPECT_EQ(second->kind, IndexOpenKind::Reused);
  EXPECT_EQ(second->summary, first->summary);
  EXPECT_EQ(second->source_roots, first->source_roots);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

// The open writes the store while it scans. This checks that the result matches, table for table,
// what write_snapshot_tables writes from a separately scanned snapshot and the same metadata.
TEST(IndexOpen, StreamedRebuildWritesWhatTheSnapshotWriterWrites) {
  TempGitRepo repo;
  fill(repo);
  // The extra file is left uncommitted and adds a one-dot and a two-dot relative import besides an
  // absolute one, so import resolution is covered by the comparison.
  repo.write("pkg/extra.py", "from .core import x\nfrom .. import nothing\nimport pkg.m2\n");
  TempTree cache("kelvon-cache");
  auto opened = open_repository_index(repo.root(), in(cache.path("idx")), {});
  ASSERT_TRUE(opened) << describe(opened);
  auto stored = testing::dump_index_store_file(cache.path("idx") / INDEX_FILE_NAME);
  ASSERT_TRUE(stored);

  auto configuration = python::load_repository_configuration(repo.root());
  ASSERT_TRUE(configuration);
  auto snapshot = scan_repository_snapshot(repo.root(), *configuration, {});
  ASSERT_TRUE(snapshot);
  auto store = Store::open_read_only(cache.path("idx") / INDEX_FILE_NAME);
  auto metadata = read_index_metadata(*store);
  ASSERT_TRUE(metadata && *metadata);
  store = std::unexpected("closed");
  // The stored summary and configuration fingerprint must equal those computed from the fresh scan
  // and the loaded configuration.
  EXPECT_EQ((*metadata)->summary, summarize_files(*snapshot));
  EXPECT_EQ((*metadata)->configuration, configuration_fingerprint(*configuration));

  auto other = Store::open_read_write(cache.path("other.sqlite3"));
  ASSERT_TRUE(other);
  // Passing the stored metadata makes the metadata rows match as well, so any difference in the
  // dumps comes from the other tables.
  ASSERT_TRUE(write_snapshot_tables(*other, *snapshot, **metadata));
  auto written = testing::dump_index_store(*other);
  ASSERT_TRUE(written);
  EXPECT_EQ(testing::describe_store_differences(*written, *stored), "");
}

// A Disabled location must build in memory and create nothing under the cache root.
TEST(IndexOpen, DisabledBuildsInMemoryAndCreatesNothing) {
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  auto opened = open_repository_index(repo.root(), IndexLocation{IndexLocation::Disabled{}}, {});
  ASSERT_TRUE(opened) << describe(opened);
  EXPECT_EQ(opened->kind, IndexOpenKind::InMemory);
  EXPECT_TRUE(std::holds_alternative<IndexSource::Memory>(opened->source.value));
  EXPECT_EQ(opened->summary.python_files, 9u);
  EXPECT_TRUE(std::filesystem::is_empty(cache.root()));
}

// The index folder would sit under a regular file, so it cannot be created. The open falls back to
// memory rather than failing.
TEST(IndexOpen, UncreatableDirectoryBuildsInMemory) {
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  cache.write("file", "");
  auto opened = open_repository_index(repo.root(), in(cache.path("file/idx")), {});
  ASSERT_TRUE(opened) << describe(opened);
  EXPECT_EQ(opened->kind, IndexOpenKind::InMemory);
}

// Errors in the repository itself are not fallbacks. A syntax error must fail the open for a kept
// store, a new folder and a disabled location alike, and a root that does not exist must fail at
// canonicalization.
TEST(IndexOpen, RepositoryErrorsFailTheOpenWhicheverWayItGoes) {
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  ASSERT_TRUE(open_repository_index(repo.root(), in(cache.path("idx")), {}));
  repo.write("pkg/m1.py", "def broken(:\n");
  for (const auto& location :
       {in(cache.path("idx")), in(cache.path("new")), IndexLocation{IndexLocation::Disabled{}}}) {
    auto opened = open_repository_index(repo.root(), location, {});
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is<python::ImportParseError>()) << describe(opened);
  }
  auto missing = open_repository_index(repo.path("nowhere"), in(cache.path("idx")), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<python::CoreError::CanonicalizeRoot>());
}

// The answer of an open must not depend on the store's history: after each
// change, an open of a store kept since the first commit gives what an open
// of a new store gives, the same tables or the same error message. Every
// case is one the kept store once answered differently.
TEST(IndexOpen, KeptStoreAnswersAsANewOne) {
  using Step = std::function<void(TempGitRepo&)>;
  // Each builder captures its arguments by value, so the returned Step can run long after the case
  // list is built.
  const auto write = [](std::string path, std::string text) -> Step {
    return [=](TempGitRepo& repo) { repo.write(path, text); };
  };
  const auto move = [](std::string from, std::string to) -> Step {
    return [=](TempGitRepo& repo) {
      // The destination's parent is created first, so a move can also rename into a folder that
      // does not yet exist.
      std::filesystem::create_directories(repo.path(to).parent_path());
      std::filesystem::rename(repo.path(from), repo.path(to));
    };
  };
  const auto remove = [](std::string path) -> Step {
    return [=](TempGitRepo& repo) { repo.remove(path); };
  };
  const auto commit = [](TempGitRepo& repo) { repo.commit("step"); };
  struct Case {
    const char* name;
    bool ignore_case;
    std::vector<std::pair<std::string, std::string>> files;  // committed first
    std::vector<Step> steps;                                 // each followed by both opens
  };
  // The cases run in order. Each opens once after the initial commit to create the kept store,
  // then applies its steps one at a time.
  const std::vector<Case> cases = {
      // A Git that ignores case takes Billing.py for the tracked billing.py
      // and lists it nowhere; its edits must still reach the index.
      {"file renamed by case",
       true,
       {{"a.py", "import billing\n"}, {"billing.py", ""}},
       {move("billing.py", "Billing.py"), write("Billing.py", "import a\n"), commit,
        move("Billing.py", "billing.py")}},
      {"new file differing by case only",
       true,
       {{"a.py", "import billing\n"}, {"billing.py", ""}},
       {write("Billing.py", "import a\n"), commit, remove("Billing.py")}},
      {"folder renamed by case",
       true,
       {{"a.py", "import pkg.mod\n"}, {"pkg/__init__.py", ""}, {"pkg/mod.py", ""}},
       {move("pkg", "Pkg")}},
      // Errors name what a scan in path order meets first, a file's module
      // claim before its read and parse.
      {"two new files claim one module",
       false,
       {{"a.py", ""}},
       {write("pkg.py", ""), write("pkg/__init__.py", "")}},
      {"new file claims a stored file's module",
       false,
       {{"a.py", ""}, {"pkg.py", ""}},
       {write("pkg/__init__.py", "")}},
      {"two syntax errors",
       false,
       {{"a-b.py", ""}, {"a/b.py", ""}},
       {write("a-b.py", "def (:\n"), write("a/b.py", "def (:\n")}},
      {"unreadable file and a syntax error",
       false,
       {{"a-b.py", ""}, {"a/b.py", ""}},
       {write("a-b.py", "x = '\xff'\n"), write("a/b.py", "def (:\n")}},
      {"ambiguous module before a syntax error",
       false,
       {{"b.py", ""}, {"y.py", ""}},
       {write("y.py", "def (:\n"), write("b/__init__.py", "")}},
      {"unmappable file before a syntax error",
       false,
       {{"src/app.py", ""}, {"src-old.py", ""}},
       {write("src-old.py", "def (:\n"), write("src/__init__.py", "")}},
      {"configured root gone with every file",
       false,
       {{"pyproject.toml", "[tool.kelvon]\nsource-roots = [\"lib\"]\n"}, {"lib/a.py", ""}},
       {remove("lib")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempGitRepo repo;
    // Only the case-rename cases set core.ignorecase. The others use Git's default for the
    // repository.
    if (c.ignore_case) repo.git({"config", "core.ignorecase", "true"});
    for (const auto& [path, text] : c.files) repo.write(path, text);
    repo.commit("initial");
    TempTree cache("kelvon-cache");
    // The kept store is created only here, so every later open of it must refresh or reuse what
    // earlier steps left.
    ASSERT_TRUE(open_repository_index(repo.root(), in(cache.path("kept")), {}));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("after step " + std::to_string(i + 1));
      c.steps[i](repo);
      auto kept = open_repository_index(repo.root(), in(cache.path("kept")), {});
      // A new folder per step, fresh0, fresh1 and so on, so the reference open always rebuilds
      // from scratch.
      const std::string fresh_name = "fresh" + std::to_string(i);
      auto fresh = open_repository_index(repo.root(), in(cache.path(fresh_name)), {});
      EXPECT_EQ(describe(kept), describe(fresh));
      // When either open failed, matching error messages are all that can be compared. Checks of
      // summaries and tables need both opens to succeed.
      if (!kept || !fresh) continue;
      // A rebuild would hide what the refresh gets wrong.
      EXPECT_NE(kept->kind, IndexOpenKind::Rebuilt);
      EXPECT_EQ(kept->summary, fresh->summary);
      EXPECT_EQ(masked_dump(cache.path("kept") / INDEX_FILE_NAME),
                masked_dump(cache.path(fresh_name) / INDEX_FILE_NAME));
    }
  }
}

// Without Git there is no baseline to compare against, so both opens rebuild. The single import
// edge is a.py importing b.
TEST(IndexOpen, WithoutGitEveryOpenRebuilds) {
  TempTree tree;
  tree.write("a.py", "import b\n");
  tree.write("b.py", "");
  TempTree cache("kelvon-cache");
  for (int i = 0; i < 2; ++i) {
    auto opened = open_repository_index(tree.root(), in(cache.path("idx")), {});
    ASSERT_TRUE(opened) << describe(opened);
    EXPECT_EQ(opened->kind, IndexOpenKind::Rebuilt);
    EXPECT_EQ(opened->summary.import_edges, 1u);
  }
}

// An uncommitted pyproject.toml keeps Git reporting the change since every
// baseline, so no open can refresh; one more rebuild records the end of it.
TEST(IndexOpen, UncommittedConfigurationRebuildsEveryOpenUntilCommittedOrUndone) {
  // Each ending runs on its own repository and cache, so the two sequences cannot affect each
  // other.
  struct Ending {
    const char* name;
    void (*end)(TempGitRepo& repo);
  };
  const Ending endings[] = {
      {"committed", [](TempGitRepo& repo) { repo.commit("configuration"); }},
      {"undone", [](TempGitRepo& repo) { repo.remove("pyproject.toml"); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TempGitRepo repo;
    fill(repo);
    TempTree cache("kelvon-cache");
    // A failed open is reported here and returns InMemory, which makes every expectation that
    // follows fail without dereferencing an error.
    auto kind = [&] {
      auto opened = open_repository_index(repo.root(), in(cache.path("idx")), {});
      EXPECT_TRUE(opened) << describe(opened);
      return opened ? opened->kind : IndexOpenKind::InMemory;
    };
    // The sequence is Rebuilt for the first open, Rebuilt twice while pyproject.toml is
    // uncommitted, Rebuilt once more after the ending, and only then Reused.
    ASSERT_EQ(kind(), IndexOpenKind::Rebuilt);
    repo.write("pyproject.toml", "[project]\nname = \"fixture\"\n");
    EXPECT_EQ(kind(), IndexOpenKind::Rebuilt);
    EXPECT_EQ(kind(), IndexOpenKind::Rebuilt);
    ending.end(repo);
    EXPECT_EQ(kind(), IndexOpenKind::Rebuilt);
    EXPECT_EQ(kind(), IndexOpenKind::Reused);
  }
}

// The vendor folder is ignored by the outer repository but holds its own Git work tree. With it
// present every open rebuilds, and the metadata records no Git baseline.
TEST(IndexOpen, NestedWorkTreeStoresNoBaseline) {
  TempGitRepo repo;
  fill(repo);
  repo.write(".gitignore", "vendor/\n");
  repo.write("vendor/lib/mod.py", "");
  TempGitRepo::git_in(repo.path("vendor/lib"), {"init", "-q"});
  repo.commit("ignore vendor");
  TempTree cache("kelvon-cache");
  for (int i = 0; i < 2; ++i) {
    auto opened = open_repository_index(repo.root(), in(cache.path("idx")), {});
    ASSERT_TRUE(opened) << describe(opened);
    EXPECT_EQ(opened->kind, IndexOpenKind::Rebuilt);
  }
  auto store = Store::open_read_only(cache.path("idx") / INDEX_FILE_NAME);
  auto metadata = read_index_metadata(*store);
  ASSERT_TRUE(metadata && *metadata);
  EXPECT_FALSE((*metadata)->git_baseline);
}

// Each damage, then one open that must answer as a clean rebuild does and
// leave a store the next open reuses.
TEST(IndexOpen, DamagedStoresAreRebuilt) {
  // Each damage takes the path of a store written by a successful open and leaves a file the next
  // open must reject.
  struct Case {
    const char* name;
    void (*damage)(const std::filesystem::path& file);
  };
  const Case cases[] = {
      {"random bytes",
       [](const std::filesystem::path& file) {
         // The file is overwritten with as many bytes as it had, drawn from a generator with the
         // fixed seed 3, so every run sees the same damage.
         std::string bytes(std::filesystem::file_size(file), '\0');
         std::mt19937 random(3);
         for (char& c : bytes) c = static_cast<char>(random());
         std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"truncated to half",
       [](const std::filesystem::path& file) {
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       }},
      {"table dropped",
       [](const std::filesystem::path& file) {
         auto store = Store::open_read_write(file);
         ASSERT_TRUE(store);
         auto transaction = store->begin_write();
         ASSERT_TRUE(transaction);
         ASSERT_TRUE(transaction->drop_table(REVERSE_TABLE));
         ASSERT_TRUE(transaction->commit());
       }},
      {"metadata does not decode",
       [](const std::filesystem::path& file) {
         auto store = Store::open_read_write(file);
         ASSERT_TRUE(store);
         auto transaction = store->begin_write();
         auto table = transaction->open_table(METADATA_TABLE);
         // The stored value is cut off in the middle of a JSON object, so the metadata cannot
         // decode.
         ASSERT_TRUE(table->insert(INDEX_METADATA_KEY, "{\"schema_version\":"));
         ASSERT_TRUE(transaction->commit());
       }},
      {"older schema",
       [](const std::filesystem::path& file) {
         auto store = Store::open_read_write(file);
         ASSERT_TRUE(store);
         auto metadata = read_index_metadata(*store);
         IndexMetadata old = **metadata;
         // The metadata decodes but claims schema version 2, which the open must treat as a store
         // to rebuild.
         old.schema_version = 2;
         auto transaction = store->begin_write();
         auto table = transaction->open_table(METADATA_TABLE);
         ASSERT_TRUE(put_index_metadata(*table, old));
         ASSERT_TRUE(transaction->commit());
       }},
  };
  TempGitRepo repo;
  // Forty modules give 43 files, so the store spans more than the smallest size.
  fill(repo, 40);
  TempTree cache("kelvon-cache");
  const testing::StoreDump clean = clean_rebuild(repo.root(), cache, "clean");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder per case, named after it, so the cases cannot see each other's stores.
    const auto directory = cache.path(std::string("idx-") + c.name);
    ASSERT_TRUE(open_repository_index(repo.root(), in(directory), {}));
    c.damage(directory / INDEX_FILE_NAME);
    auto opened = open_repository_index(repo.root(), in(directory), {});
    ASSERT_TRUE(opened) << describe(opened);
    EXPECT_EQ(opened->kind, IndexOpenKind::Rebuilt);
    EXPECT_EQ(masked_dump(directory / INDEX_FILE_NAME), clean);
    // The second open checks that the repaired store is accepted as is.
    auto again = open_repository_index(repo.root(), in(directory), {});
    ASSERT_TRUE(again) << describe(again);
    EXPECT_EQ(again->kind, IndexOpenKind::Reused);
  }
}

// A damaged table page passes the open's checks and fails only the reads
// that reach it, and the rebuild cannot write over it: the open that meets
// it deletes the store and answers from memory, and the next one writes a
// new store. Only a refresh reads the files table, so its damage lasts
// until Git reports a change.
TEST(IndexOpen, DamagedTablePageIsDeletedByTheOpenThatMeetsItAndRewrittenByTheNext) {
  struct Case {
    std::string_view table;
    bool met_by_a_refresh_only;
  };
  // Metadata is read by every open. The files table is read only by a refresh, so its damage goes
  // unnoticed until a file changes.
  const Case cases[] = {{METADATA_TABLE, false}, {FILES_TABLE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempGitRepo repo;
    fill(repo);
    TempTree cache("kelvon-cache");
    const auto file = cache.path("idx") / INDEX_FILE_NAME;
    const auto open = [&] {
      auto opened = open_repository_index(repo.root(), in(cache.path("idx")), {});
      EXPECT_TRUE(opened) << describe(opened);
      // On a failed open this returns a default OpenedIndex, so the kind checks fail instead of
      // crashing.
      return opened ? std::move(*opened) : OpenedIndex{};
    };
    open();
    testing::zero_table_root_page(file, c.table);
    if (c.met_by_a_refresh_only) {
      // With no change reported by Git, the open reuses the store without reaching the damaged
      // page, and the damage survives, as the failing dump confirms.
      EXPECT_EQ(open().kind, IndexOpenKind::Reused);
      EXPECT_FALSE(testing::dump_index_store_file(file)) << "the damage is still there";
      // Editing a tracked file makes the next open refresh, which reads the files table and meets
      // the damage.
      repo.write("pkg/m0.py", "import pkg.core\n");
    }
    const OpenedIndex meeting = open();
    EXPECT_EQ(meeting.kind, IndexOpenKind::InMemory);
    EXPECT_FALSE(std::filesystem::exists(file));
    const OpenedIndex next = open();
    EXPECT_EQ(next.kind, IndexOpenKind::Rebuilt);
    // The in-memory answer and the rebuilt store must summarize the repository alike.
    EXPECT_EQ(next.summary, meeting.summary);
    EXPECT_EQ(open().kind, IndexOpenKind::Reused);
  }
}

// Six pages of 64 KiB, SQLite's schema page and one root page per table,
// however few the files.
TEST(IndexOpen, SmallestStoreIsSixPages) {
  TempGitRepo repo;
  repo.write("pricing.py", "RATE = 3\n");
  repo.write("billing.py", "from pricing import RATE\n");
  repo.write("test_billing.py", "import billing\n");
  repo.commit("initial");
  TempTree cache("kelvon-cache");
  ASSERT_TRUE(open_repository_index(repo.root(), in(cache.path("idx")), {}));
  // Six pages of 65536 bytes make 393216 bytes, for three files as for any small repository.
  EXPECT_EQ(std::filesystem::file_size(cache.path("idx") / INDEX_FILE_NAME), 6u * 65536u);
}

// lstat does not follow a symbolic link, so a link even to a regular file yields false. This tells
// a replaced store apart from one written through a link.
bool is_regular_file_itself(const std::filesystem::path& path) {
  struct stat found;
  return ::lstat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode);
}

// Names and sizes of what a folder holds, one level deep.
std::vector<std::string> listing(const std::filesystem::path& folder) {
  // Each entry is listed as name:size and the list is sorted, so the comparison does not depend on
  // the directory's iteration order.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    entries.push_back(entry.path().filename().string() + ":" +
                      std::to_string(std::filesystem::file_size(entry.path())));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Whatever sits at the store's names that is not a regular file is never
// written through, and is replaced by a regular store; a folder is left to
// the user, and the open builds in memory.
TEST(IndexOpen, NonRegularEntriesAtTheStoreNamesAreReplaced) {
  using Entries = std::vector<std::string>;
  struct Case {
    const char* name;
    // Given the store file and a folder outside the cache.
    std::function<void(const std::filesystem::path&, const TempTree&)> make;
    // By default the outside folder ends empty and the opens rebuild then reuse. Only the first
    // case leaves a file outside, and only the folder case builds in memory.
    Entries outside_after{};
    IndexOpenKind kind = IndexOpenKind::Rebuilt;
  };
  const Case cases[] = {
      {"link to an empty file outside",
       [](const auto& file, const TempTree& outside) {
         // The link's target is an empty file outside the cache. It must still be empty
         // afterwards, listed as empty:0, proving that nothing was written through the link.
         std::filesystem::create_symlink(outside.write("empty", ""), file);
       },
       {"empty:0"}},
      {"link to nothing",
       [](const auto& file, const TempTree& outside) {
         std::filesystem::create_symlink(outside.path("nothing"), file);
       }},
      {"journal a link to nothing",
       [](const auto& file, const TempTree& outside) {
         // The store file itself is absent here. Only a dangling link sits at the journal name
         // next to it.
         std::filesystem::create_symlink(outside.path("journal"), file.string() + "-journal");
       }},
      {"FIFO",
       [](const auto& file, const TempTree&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"folder",
       [](const auto& file, const TempTree&) { std::filesystem::create_directory(file); },
       {},
       IndexOpenKind::InMemory},
  };
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  const testing::StoreDump clean = clean_rebuild(repo.root(), cache, "clean");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree outside("kelvon-outside");
    const auto directory = cache.path(std::string("idx-") + c.name);
    const auto file = directory / INDEX_FILE_NAME;
    std::filesystem::create_directories(directory);
    c.make(file, outside);
    const bool rebuilt = c.kind == IndexOpenKind::Rebuilt;
    // Cases that rebuild expect Rebuilt and then Reused. The folder case expects InMemory for both
    // opens, because the folder is left in place.
    for (const IndexOpenKind kind : {c.kind, rebuilt ? IndexOpenKind::Reused : c.kind}) {
      auto opened = open_repository_index(repo.root(), in(directory), {});
      ASSERT_TRUE(opened) << describe(opened);
      EXPECT_EQ(opened->kind, kind);
    }
    if (rebuilt) {
      EXPECT_TRUE(is_regular_file_itself(file));
      EXPECT_EQ(masked_dump(file), clean);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(file));
    }
    // symlink_status does not follow links, so even a dangling journal link left behind would fail
    // this check.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(file.string() + "-journal")));
    EXPECT_EQ(listing(outside.root()), c.outside_after);
  }
}

// The repository's folder under the cache is ours too: a link or a file in
// its place is replaced by a folder, and nothing is written where it led.
TEST(IndexOpen, RepositoryFolderUnderTheCacheIsNeverALink) {
  // With the Default location the store's folder is derived from the cache root and a key of the
  // canonical repository path. A link or a file at that folder must become a real folder.
  TempGitRepo repo;
  fill(repo);
  const std::string canonical = std::filesystem::canonical(repo.root()).string();
  const char* kinds[] = {"link to a folder outside", "link to nothing", "file"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    TempTree cache("kelvon-cache");
    TempTree outside("kelvon-outside");
    // The first function answers XDG_CACHE_HOME with the test's cache root and nothing else. The
    // second returns no value, so the default location resolves under this cache.
    const UserFolderLookup lookup{[&](std::string_view name) -> std::optional<std::string> {
                                    if (name == "XDG_CACHE_HOME") return cache.root().string();
                                    return std::nullopt;
                                  },
                                  [] { return std::nullopt; }};
    // repository_key is given the canonical path, the same form the open derives the key from, so
    // this names the folder the open will use.
    const auto directory = cache.path("kelvon/repositories/" + repository_key(canonical));
    std::filesystem::create_directories(directory.parent_path());
    // These compare pointers, which works because kind iterates over the very entries of kinds.
    if (kind == kinds[0]) std::filesystem::create_directory_symlink(outside.root(), directory);
    if (kind == kinds[1]) std::filesystem::create_symlink(outside.path("nothing"), directory);
    if (kind == kinds[2]) cache.write("kelvon/repositories/" + repository_key(canonical), "");
    for (const IndexOpenKind expected : {IndexOpenKind::Rebuilt, IndexOpenKind::Reused}) {
      auto opened =
          open_repository_index(repo.root(), IndexLocation{IndexLocation::Default{}}, {}, lookup);
      ASSERT_TRUE(opened) << describe(opened);
      EXPECT_EQ(opened->kind, expected);
    }
    // After both opens the store is a regular file in a real folder, and the outside folder is
    // still empty.
    EXPECT_TRUE(is_regular_file_itself(directory / INDEX_FILE_NAME));
    EXPECT_EQ(listing(outside.root()), std::vector<std::string>{});
  }
}

// Only the store's own names are never followed: a cache folder reached
// through a link is the user's to choose.
TEST(IndexOpen, CacheFolderReachedThroughALinkKeepsItsStore) {
  // Unlike the store's own names, a linked parent is followed: the store ends up in real/idx and
  // is reused there.
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  std::filesystem::create_directory(cache.path("real"));
  std::filesystem::create_directory_symlink(cache.path("real"), cache.path("link"));
  for (const IndexOpenKind kind : {IndexOpenKind::Rebuilt, IndexOpenKind::Reused}) {
    auto opened = open_repository_index(repo.root(), in(cache.path("link/idx")), {});
    ASSERT_TRUE(opened) << describe(opened);
    EXPECT_EQ(opened->kind, kind);
  }
  EXPECT_TRUE(is_regular_file_itself(cache.path("real/idx") / INDEX_FILE_NAME));
}

// A FIFO, or a link to one or to a device, named like a Python file is no
// source: a rebuild and a refresh leave it out alike, and neither opens it
// for a blocking read.
TEST(IndexOpen, FifosNamedLikeSourcesAreLeftOutFreshAndWarmAlike) {
  TempGitRepo repo;
  fill(repo);
  // Committing gone.py makes it a tracked file in the warm store's baseline. It is then replaced
  // by a FIFO under the same name.
  repo.write("pkg/gone.py", "import pkg.core\n");
  repo.commit("gone");
  TempTree cache("kelvon-cache");
  ASSERT_TRUE(open_repository_index(repo.root(), in(cache.path("warm")), {}));

  TempTree outside("kelvon-outside");
  testing::GuardedFifo fifo(outside.path("fifo"));
  std::filesystem::remove(repo.path("pkg/gone.py"));
  // These cover a FIFO at a tracked path, a FIFO at an untracked path, a link to a FIFO outside,
  // and a link to /dev/null.
  testing::GuardedFifo tracked(repo.path("pkg/gone.py"));
  testing::GuardedFifo untracked(repo.path("pkg/new.py"));
  ASSERT_TRUE(fifo.made() && tracked.made() && untracked.made());
  std::filesystem::create_symlink(outside.path("fifo"), repo.path("pkg/linked.py"));
  std::filesystem::create_symlink("/dev/null", repo.path("pkg/device.py"));

  auto warm = open_repository_index(repo.root(), in(cache.path("warm")), {});
  ASSERT_TRUE(warm) << describe(warm);
  EXPECT_EQ(warm->kind, IndexOpenKind::Refreshed);
  auto fresh = open_repository_index(repo.root(), in(cache.path("fresh")), {});
  ASSERT_TRUE(fresh) << describe(fresh);
  EXPECT_EQ(fresh->kind, IndexOpenKind::Rebuilt);
  EXPECT_EQ(warm->summary, fresh->summary);
  // The warm store held 10 files, the nine from fill plus gone.py. With gone.py now a FIFO and no
  // new regular file, both opens count 9.
  EXPECT_EQ(warm->summary.python_files, 9u);
  EXPECT_EQ(masked_dump(cache.path("warm") / INDEX_FILE_NAME),
            masked_dump(cache.path("fresh") / INDEX_FILE_NAME));
  // None of the three FIFOs reports released_a_reader, in the refreshing open or in the rebuilding
  // one.
  EXPECT_FALSE(fifo.released_a_reader() || tracked.released_a_reader() ||
               untracked.released_a_reader());
}

// The held reader stands for a query from another process. The open must build in memory rather
// than write the store, and must count the uncommitted new.py.
TEST(IndexOpen, StoreHeldByAnotherOpenBuildsInMemoryAndLeavesItAlone) {
  TempGitRepo repo;
  fill(repo);
  TempTree cache("kelvon-cache");
  auto first = open_repository_index(repo.root(), in(cache.path("idx")), {});
  ASSERT_TRUE(first);
  repo.write("pkg/new.py", "import pkg\n");
  const auto file = cache.path("idx") / INDEX_FILE_NAME;
  const auto before = masked_dump(file);
  {
    auto reader = Store::open_read_only(file);  // a query of another process
    ASSERT_TRUE(reader);
    auto opened = open_repository_index(repo.root(), in(cache.path("idx")), {});
    ASSERT_TRUE(opened) << describe(opened);
    EXPECT_EQ(opened->kind, IndexOpenKind::InMemory);
    EXPECT_EQ(opened->summary.python_files, first->summary.python_files + 1);
  }
  // Once the reader is closed at the end of the block, the store still holds exactly what it held
  // before, and the next open refreshes it.
  EXPECT_EQ(masked_dump(file), before);
  auto after = open_repository_index(repo.root(), in(cache.path("idx")), {});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->kind, IndexOpenKind::Refreshed);
}

// Runs `work` in a child process; returns its pid.
template <typename Work>
pid_t spawn(Work work) {
  // The child runs work and then calls _exit, which skips atexit handlers and static destructors,
  // so it does not run the test framework's exit handling. The caller must reap the pid with
  // waitpid.
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  return pid;
}

TEST(IndexOpen, KilledInTheMiddleOfAWriteLeavesAStoreTheNextOpenRepairs) {
  TempGitRepo repo;
  // 400 modules make both a rebuild and a refresh long enough for a kill to land while writing.
  fill(repo, 400);
  TempTree cache("kelvon-cache");
  const auto directory = cache.path("idx");
  const auto file = directory / INDEX_FILE_NAME;
  int killed_while_writing = 0;
  // Even rounds delete the store, so the child rebuilds. Odd rounds first make sure a store exists
  // and then edit half of the modules, so the child refreshes.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool refresh = round % 2 == 1;
    if (refresh) {
      ASSERT_TRUE(open_repository_index(repo.root(), in(directory), {}));
      // Many candidates, so the refresh has much to write.
      for (int i = 0; i < 400; i += 2) {
        // The imported module depends on the round, so every odd round changes these files
        // relative to the last commit.
        repo.write("pkg/m" + std::to_string(i) + ".py",
                   "import pkg.m" + std::to_string(round) + "\nimport os\n");
      }
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    }
    const pid_t child = spawn([&] { (void)open_repository_index(repo.root(), in(directory), {}); });
    // The delay grows from 5 ms in round 0 to 104 ms in round 11, spreading the kills across the
    // child's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 9 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that finished before the kill exits normally and is not counted. The final check
    // needs at least one round where the kill interrupted the write.
    if (WIFSIGNALED(status)) ++killed_while_writing;

    const testing::StoreDump clean =
        clean_rebuild(repo.root(), cache, "clean" + std::to_string(round));
    // Whatever the kill left, this open must produce a store and not fall back to memory. Its
    // tables must equal a clean rebuild, and the next open must reuse them.
    auto opened = open_repository_index(repo.root(), in(directory), {});
    ASSERT_TRUE(opened) << describe(opened);
    EXPECT_NE(opened->kind, IndexOpenKind::InMemory);
    EXPECT_EQ(masked_dump(file), clean);
    auto again = open_repository_index(repo.root(), in(directory), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, IndexOpenKind::Reused);
    // Committing the edits makes them the baseline, so the next odd round's edits are the only
    // reported change.
    if (refresh) repo.commit("round " + std::to_string(round));
  }
  EXPECT_GT(killed_while_writing, 0);
}

TEST(IndexOpen, SixteenProcessesAtOnceAllSucceedAlike) {
  TempGitRepo repo;
  fill(repo, 200);
  TempTree cache("kelvon-cache");
  const auto directory = cache.path("idx");
  for (int round = 0; round < 2; ++round) {
    // The second round edits m3 so the sixteen opens meet a store that needs a refresh rather than
    // a missing one.
    if (round == 1) repo.write("pkg/m3.py", "import pkg.m7\n");
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < 16; ++i) {
      int pipe_fds[2];
      // Each child writes one line holding its summary, or the word failed, into its own pipe.
      ASSERT_EQ(::pipe(pipe_fds), 0);
      const pid_t pid = spawn([&] {
        ::close(pipe_fds[0]);
        auto opened = open_repository_index(repo.root(), in(directory), {});
        std::string line = "failed";
        if (opened) {
          const StoredSummary& s = opened->summary;
          line = std::to_string(s.python_files) + " " + std::to_string(s.modules) + " " +
                 std::to_string(s.import_edges) + " " + std::to_string(s.tests) + " " +
                 std::to_string(s.unresolved_imports);
        }
        (void)!::write(pipe_fds[1], line.data(), line.size());
      });
      ::close(pipe_fds[1]);
      // The parent closed the write end right after forking, so later children do not inherit it.
      // The read below therefore sees end of file once this child exits.
      children.emplace_back(pid, pipe_fds[0]);
    }
    std::vector<std::string> answers;
    for (auto [pid, fd] : children) {
      std::string out;
      char buffer[256];
      ssize_t n;
      // The pipe is read to end of file before waitpid, so a child is never left blocked on a full
      // pipe.
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      answers.push_back(out);
    }
    // Every process must give the same summary, and that summary must not be a failure. The store
    // left behind must equal a clean rebuild.
    for (const std::string& answer : answers) EXPECT_EQ(answer, answers.front());
    EXPECT_NE(answers.front(), "failed");
    const testing::StoreDump clean =
        clean_rebuild(repo.root(), cache, "clean" + std::to_string(round));
    auto opened = open_repository_index(repo.root(), in(directory), {});
    ASSERT_TRUE(opened);
    EXPECT_EQ(masked_dump(directory / INDEX_FILE_NAME), clean);
  }
}

}  // namespace
}  // namespace kelvon::index
