/*
 * Checks that an IndexView gives the same answers whether it reads an in-memory snapshot or a
 * store written from that same snapshot. Each TEST_P runs twice, with the bool parameter choosing
 * the store when true. SetUp builds the sample snapshot, keeps one copy for expectations and one
 * for the memory source, and writes its tables into a temporary database for the store source.
 * with_view runs a body inside with_index_view and fails the test if the view reports an error.
 * The sample keys make ordering and prefix reads go wrong unless they stop exactly at separators.
 * The tests without a fixture cover stores that are missing, not a database, locked, or partly
 * broken, and check that test flags taken from paths match the flags in the records.
 */
#include "index/index_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "analysis/path_text.h"
#include "index/index_open.h"
#include "index/index_store.h"
#include "index/snapshot_store.h"
#include "python/module_mapping.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

using python::CoreError;
using Texts = std::vector<std::string>;

// A plain `import module` located at the given line, with the column fixed at 8.
LocatedImport import_of(std::string module, uint64_t line) {
  return LocatedImport{StaticImport{StaticImport::Import{std::move(module)}}, {line, 8}};
}

// Builds a record whose only import names the last candidate, or "os" when there are none. That
// import gets one resolution listing every candidate and is listed under each dependency path, so
// the arguments alone decide how the record shows up in the reverse maps.
StoredFile file_of(std::string path, std::string module, Texts candidates, Texts dependencies) {
  StoredFile file;
  file.path = std::move(path);
  file.module = std::move(module);
  file.content_hash = std::string(64, 'a');
  file.state.size = 10;
  // 2^100 is past 64 bits, so the record compares equal after a round trip only if its
  // modification time is kept at full 128-bit width.
  file.state.modified_ns = static_cast<unsigned __int128>(1) << 100;
  // Read before `candidates` is moved into the resolution two lines below; after the move, back()
  // would no longer name the candidate.
  const LocatedImport located = import_of(candidates.empty() ? "os" : candidates.back(), 1);
  file.imports.push_back(located);
  LocalImportResolution resolution;
  resolution.candidate_modules = std::move(candidates);
  file.resolutions.push_back(StoredResolution{located, resolution});
  // operator[] creates the list for a new path, so each dependency path gets exactly one entry
  // holding this import.
  for (std::string& dependency : dependencies) file.dependencies[dependency].push_back(located);
  return file;
}

// Keys chosen so that a prefix read that is not cut at the NUL would
// return too much: a before a.b before ab, a/b.py before a/b.py/c.py.
IndexSnapshot sample_snapshot() {
  IndexSnapshot snapshot;
  // The loop takes each file by value so that it can be moved into the map.
  for (StoredFile file : {
           file_of("a.py", "a", {"ab"}, {"ab.py"}),
           file_of("a/b.py", "a.b", {"a", "a.x"}, {"a.py"}),
           file_of("ab.py", "ab", {"a", "a.b"}, {"a.py", "a/b.py"}),
           file_of("a/b.py/c.py", "a.b.py.c", {}, {}),
           file_of("z.py", "z", {"a.b.py.c"}, {"a/b.py/c.py"}),
       }) {
    // The key is copied out first, because the order in which emplace's arguments are evaluated is
    // not fixed and `file` could be moved before `file.path` is read.
    std::string key = file.path;
    snapshot.files.emplace(std::move(key), std::move(file));
  }
  // Run after every file is in place, so the derived maps cover all five records before the
  // snapshot is written or queried.
  rebuild_derived_maps(snapshot);
  // A single empty source root.
  snapshot.source_roots = {""};
  return snapshot;
}

class IndexViewTest : public ::testing::TestWithParam<bool> {
 protected:
  // An ASSERT failure here stops the test before its body runs, so a body never sees a store whose
  // tables were not written.
  void SetUp() override {
    snapshot_ = sample_snapshot();
    // The memory source gets its own fresh sample, which leaves snapshot_ untouched as the
    // expected values.
    memory_ = IndexSource{IndexSource::Memory{sample_snapshot()}};
    file_ = tree_.path("index.sqlite3");
    stored_ = IndexSource{IndexSource::Store{file_}};
    auto store = Store::open_read_write(file_);
    ASSERT_TRUE(store) << store.error();
    IndexMetadata metadata;
    ASSERT_TRUE(write_snapshot_tables(*store, snapshot_, metadata));
  }

  // Test names end in "Store" for true and "Memory" for false, following the instantiation below.
  const IndexSource& source() const { return GetParam() ? stored_ : memory_; }

  // Runs `body` on the view under test; it must not fail.
  template <typename Body>
  void with_view(Body body) {
    const IndexSource& from = source();
    auto done = with_index_view(from, [&](IndexView& view) -> std::expected<void, CoreError> {
      body(view);
      return {};
    });
    // A failed view shows the core error's display text in the test output.
    ASSERT_TRUE(done) << python::display_core_error(done.error());
  }

  // Declared first, so it is built before the path inside it is taken and destroyed after the
  // sources that refer to the database.
  testing::TempTree tree_;
  std::filesystem::path file_;
  IndexSnapshot snapshot_;
  IndexSource memory_;
  IndexSource stored_;
};

// Byte order puts "a.py" before "a/b.py" because '.' (0x2E) sorts below '/' (0x2F), and
// "a/b.py/c.py" before "ab.py" because '/' sorts below 'b'.
TEST_P(IndexViewTest, StoredFilesInByteOrder) {
  with_view([&](IndexView& view) {
    auto all = view.all_stored_files();
    ASSERT_TRUE(all) << all.error();
    Texts paths;
    for (const StoredFile& file : *all) paths.push_back(file.path);
    EXPECT_EQ(paths, (Texts{"a.py", "a/b.py", "a/b.py/c.py", "ab.py", "z.py"}));
    // Whole-record equality, so every list and state field must survive the store's encoding.
    for (const StoredFile& file : *all) EXPECT_EQ(file, snapshot_.files.at(file.path));

    // stored_file wraps an optional in an expected: a lookup that succeeds is true on the outside,
    // and a path that is present is true on the inside.
    auto one = view.stored_file("ab.py");
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(**one, snapshot_.files.at("ab.py"));
    // A missing path is a successful read holding an empty optional, not an error.
    auto none = view.stored_file("missing.py");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  });
}

// Each view leaves out exactly the lists not asked for, in passes and in
// single reads alike.
TEST_P(IndexViewTest, RecordsHoldTheListsAskedFor) {
  // No lists at all, then each list on its own, so that each one is shown to be kept only when it
  // is asked for.
  const StoredFileLists selections[] = {
      NO_LISTS,
      {.imports = true, .resolutions = false, .dependencies = false},
      {.imports = false, .resolutions = true, .dependencies = false},
      {.imports = false, .resolutions = false, .dependencies = true},
  };
  with_view([&](IndexView& view) {
    for (const StoredFileLists& lists : selections) {
      // The expected record is the snapshot's record with every list not asked for emptied.
      const auto expected_of = [&](const std::string& path) {
        StoredFile file = snapshot_.files.at(path);
        if (!lists.imports) file.imports.clear();
        if (!lists.resolutions) file.resolutions.clear();
        if (!lists.dependencies) file.dependencies.clear();
        return file;
      };
      Texts visited;
      auto passed = view.visit_stored_files(lists, [&](StoredFile&& file) {
        EXPECT_EQ(file, expected_of(file.path));
        visited.push_back(file.path);
      });
      ASSERT_TRUE(passed) << passed.error();
      EXPECT_EQ(visited, (Texts{"a.py", "a/b.py", "a/b.py/c.py", "ab.py", "z.py"}));
      // A single read with the same selection has to trim its record the same way as the pass
      // does.
      auto one = view.stored_file("ab.py", lists);
      ASSERT_TRUE(one && *one);
      EXPECT_EQ(**one, expected_of("ab.py"));
    }
  });
}

// A folder's pass holds its files and those below, never a file that
// merely shares the folder's name as a prefix (ab.py after a/); a pass of
// paths only holds the same paths.
TEST_P(IndexViewTest, FolderPassesHoldTheFolderOnly) {
  with_view([&](IndexView& view) {
    // "a/" must leave out "a.py" and "ab.py", which share its first byte. "z/" is empty even
    // though "z.py" exists, and "zz/" sorts after every key.
    const std::pair<const char*, Texts> cases[] = {
        {"", {"a.py", "a/b.py", "a/b.py/c.py", "ab.py", "z.py"}},
        {"a/", {"a/b.py", "a/b.py/c.py"}},
        {"a/b.py/", {"a/b.py/c.py"}},
        {"z/", {}},
        {"zz/", {}},
    };
    for (const auto& [folder, expected] : cases) {
      Texts visited;
      auto passed = view.visit_stored_files_under(
          folder, NO_LISTS, [&](StoredFile&& file) { visited.push_back(file.path); });
      ASSERT_TRUE(passed) << passed.error();
      EXPECT_EQ(visited, expected) << folder;

      Texts paths;
      passed = view.visit_stored_paths_under(
          folder, [&](std::string_view path) { paths.emplace_back(path); });
      ASSERT_TRUE(passed) << passed.error();
      // The pass of paths gives no order, so its result is sorted before the comparison. The
      // records' pass is compared without sorting, so it must already come in key order.
      std::sort(paths.begin(), paths.end());  // in no set order
      EXPECT_EQ(paths, expected) << folder;
    }
  });
}

// Past PATH_PASS_KEY_RUN keys the store's pass of paths reads them from the
// modules table: the same paths as the records' pass, for a long folder,
// the folders beside it, and names that JSON escapes or that are not ASCII.
TEST_P(IndexViewTest, LongFolderPassesOfPathsHoldTheRecordsPaths) {
  // A snapshot built only for this test, with enough files under "big/" to push the store's pass
  // of paths past PATH_PASS_KEY_RUN.
  IndexSnapshot snapshot;
  // Module order is not path order: big.pkg, big.pkg-x, big.pkg.a.
  Texts names = {"big.py",
                 "bigx/a.py",
                 "big/q\"\\x.py",
                 "big/pkg-x.py",
                 "big/pkg/a.py",
                 "big/pkg/__init__.py",
                 "big/\xc3\xa9t\xc3\xa9.py",
                 "z.py"};
  // Three more than the run, so "big/" holds more keys than PATH_PASS_KEY_RUN however its other
  // entries are counted.
  for (std::size_t i = 0; i < PATH_PASS_KEY_RUN + 3; ++i) {
    names.push_back("big/m" + std::to_string(i) + ".py");
  }
  for (const std::string& name : names) {
    // Strips ".py" and then turns slashes into dots. For example, "big/pkg/__init__.py" becomes
    // "big/pkg/__init__", then "big/pkg" after the nine characters of "/__init__" are cut, then
    // "big.pkg".
    std::string module = name.substr(0, name.size() - 3);
    if (module.ends_with("/__init__")) module.resize(module.size() - 9);
    std::replace(module.begin(), module.end(), '/', '.');
    snapshot.files.emplace(name, file_of(name, module, {}, {}));
  }
  rebuild_derived_maps(snapshot);
  snapshot.source_roots = {""};
  // The store is opened in its own scope, so it is closed before the view opens the same file.
  const std::filesystem::path file = tree_.path("long.sqlite3");
  {
    auto store = Store::open_read_write(file);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(write_snapshot_tables(*store, snapshot, IndexMetadata{}));
  }
  // The snapshot can be moved into the memory source because its tables were written above.
  const IndexSource source = GetParam() ? IndexSource{IndexSource::Store{file}}
                                        : IndexSource{IndexSource::Memory{std::move(snapshot)}};
  auto done = with_index_view(source, [&](IndexView& view) -> std::expected<void, CoreError> {
    // One folder, and several in one pass: long, short, and long with short.
    const std::vector<std::vector<std::string_view>> passes = {
        {""}, {"big/"}, {"bigx/"}, {"none/"}, {"big.py", "bigx/", "z.py"}, {"big/", "bigx/"}};
    for (const std::vector<std::string_view>& prefixes : passes) {
      Texts from_records;
      Texts from_paths;
      // The records' pass takes one prefix per call and appends the results. Because each pass
      // lists its prefixes in byte order, the joined records come out sorted, like the sorted
      // paths.
      for (const std::string_view prefix : prefixes) {
        EXPECT_TRUE(view.visit_stored_files_under(
            prefix, NO_LISTS, [&](StoredFile&& file) { from_records.push_back(file.path); }));
      }
      EXPECT_TRUE(view.visit_stored_paths_under(
          prefixes, [&](std::string_view path) { from_paths.emplace_back(path); }));
      std::sort(from_paths.begin(), from_paths.end());  // in no set order
      // The message names the first prefix and how many prefixes there are, which is enough to
      // tell the passes apart.
      EXPECT_EQ(from_paths, from_records) << prefixes.front() << " of " << prefixes.size();
    }
    Texts big;
    EXPECT_TRUE(
        view.visit_stored_paths_under("big/", [&](std::string_view p) { big.emplace_back(p); }));
    // Five named files sit under "big/" ("big.py" and "bigx/a.py" do not), so the count is the run
    // plus those five plus the three extra.
    EXPECT_EQ(big.size(), PATH_PASS_KEY_RUN + 8);
    return {};
  });
  ASSERT_TRUE(done) << python::display_core_error(done.error());
}

TEST_P(IndexViewTest, ModulePaths) {
  with_view([&](IndexView& view) {
    // module_path yields an optional, so an unknown module is a successful empty answer.
    EXPECT_EQ(view.module_path("a.b").value(), std::optional<std::string>("a/b.py"));
    EXPECT_EQ(view.module_path("a.c").value(), std::nullopt);
  });
}

TEST_P(IndexViewTest, PrefixReadsStopAtTheSeparator) {
  with_view([&](IndexView& view) {
    // "a/b.py" is not followed by "z.py", which depends on "a/b.py/c.py"; a read that did not stop
    // at the key's end would add it.
    EXPECT_EQ(view.dependent_paths("a.py").value(), (Texts{"a/b.py", "ab.py"}));
    EXPECT_EQ(view.dependent_paths("a/b.py").value(), (Texts{"ab.py"}));
    EXPECT_EQ(view.dependent_paths("z.py").value(), Texts{});
    // "a.py" is left out even though its candidate "ab" starts with "a". Likewise, "a.b" must not
    // return "z.py", whose candidate is "a.b.py.c".
    EXPECT_EQ(view.candidate_importers("a").value(), (Texts{"a/b.py", "ab.py"}));
    EXPECT_EQ(view.candidate_importers("a.b").value(), (Texts{"ab.py"}));
    EXPECT_EQ(view.candidate_importers("nothing").value(), Texts{});
  });
}

TEST_P(IndexViewTest, QueryErrorsPassUnchanged) {
  const IndexSource& from = source();
  // The body's own error comes back with its alternative unchanged, not wrapped as an index
  // failure.
  auto result = with_index_view(from, [](IndexView&) -> std::expected<int, CoreError> {
    return std::unexpected(CoreError(CoreError::FileNotIndexed{"x.py"}));
  });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<CoreError::FileNotIndexed>());
}

INSTANTIATE_TEST_SUITE_P(BothViews, IndexViewTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Store" : "Memory"; });

// Returns "ran" when the view opens. Otherwise it returns the IndexUnavailable message, or the
// displayed error for any other kind, so that a wrong kind of error also fails the comparisons.
std::string unavailable_text(const std::filesystem::path& file) {
  auto result = with_index_view(IndexSource{IndexSource::Store{file}},
                                [](IndexView&) -> std::expected<int, CoreError> { return 1; });
  if (result) return "ran";
  const auto* unavailable = result.error().get_if<CoreError::IndexUnavailable>();
  return unavailable ? unavailable->message : python::display_core_error(result.error());
}

TEST(WithIndexView, UnusableStoresAreUnavailable) {
  testing::TempTree tree;
  // A missing file must not open as an empty index.
  EXPECT_NE(unavailable_text(tree.path("missing.sqlite3")), "ran");

  // 8192 bytes of one repeated value, which no database header matches.
  const auto garbage = tree.write("garbage.sqlite3", std::string(8192, '\x5a'));
  EXPECT_EQ(unavailable_text(garbage), "file is not a database");

  const auto locked = tree.path("locked.sqlite3");
  {
    // The store is written and closed in its own scope, so only the test's flock holds the file
    // afterwards.
    auto store = Store::open_read_write(locked);
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_snapshot_tables(*store, sample_snapshot(), IndexMetadata{}));
  }
  const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An exclusive non-blocking lock held by this process; while it is held, opening the view must
  // report STORE_LOCKED_TEXT rather than wait.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(unavailable_text(locked), STORE_LOCKED_TEXT);
  ::close(fd);
  // Once the descriptor is closed the lock is gone, and the same file opens normally.
  EXPECT_EQ(unavailable_text(locked), "ran");
}

TEST(WithIndexView, MissingTableAndBadValueFailOnlyTheirOperations) {
  testing::TempTree tree;
  const auto file = tree.path("index.sqlite3");
  {
    auto store = Store::open_read_write(file);
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_snapshot_tables(*store, sample_snapshot(), IndexMetadata{}));
    auto transaction = store->begin_write();
    ASSERT_TRUE(transaction);
    auto modules = transaction->open_table(MODULES_TABLE);
    ASSERT_TRUE(modules);
    // A modules value that is valid JSON but an object, not the string the reader expects.
    ASSERT_TRUE(modules->insert("broken", "{\"not\": \"a string\"}"));
    ASSERT_TRUE(transaction->drop_table(REVERSE_TABLE));
    ASSERT_TRUE(transaction->commit());
  }
  auto result = with_index_view(
      IndexSource{IndexSource::Store{file}}, [](IndexView& view) -> std::expected<int, CoreError> {
        // Only the lookup that reads the bad value fails; the module "a" in the same table still
        // resolves.
        EXPECT_FALSE(view.module_path("broken"));
        EXPECT_EQ(view.module_path("a").value(), std::optional<std::string>("a.py"));
        auto dependents = view.dependent_paths("a.py");
        EXPECT_FALSE(dependents);
        if (!dependents) {
          // With the reverse table dropped, dependent_paths fails with the store's message, while
          // candidate_importers still succeeds because it does not read that table.
          EXPECT_EQ(dependents.error(), "no such table: reverse");
        }
        EXPECT_EQ(view.candidate_importers("a.b").value(), (Texts{"ab.py"}));
        return 1;
      });
  // These failures belong to the single operations; the view as a whole still succeeds.
  EXPECT_TRUE(result);
}

// A pass of paths decodes no record, so queries take a file's test flag
// from its path and the configured test roots: on both views that gives
// exactly the records' flags, names and roots of every kind included.
TEST(IndexViewTestFlags, PathsAndTestRootsGiveTheRecordsFlags) {
  testing::TempTree tree;
  // The second root is written with "./" and a trailing slash; the expected list shows that
  // "checks/run.py" still counts as a test.
  tree.write("pyproject.toml",
             "[tool.kelvon]\ntest-roots = [\"tests/integration\", \"./checks/\"]\n");
  for (const char* path :
       {"test_a.py", "a_test.py", "test_.py", "_test.py", "test.py", "Test_a.py", "testa.py",
        "pkg/__init__.py", "pkg/test_b.py", "tests/conftest.py", "tests/helpers.py",
        "tests/integration/__init__.py", "tests/integration/helpers.py",
        "tests/integration/deep/util.py", "tests/integrationx/util.py", "checks/run.py",
        "checksum.py", "src.py/test_c.py"}) {
    tree.write(path, "");
  }
  testing::TempTree cache("kelvon-cache");
  // A custom cache folder gives a store source and Disabled gives a memory source, so both views
  // are checked against the same tree.
  for (const IndexLocation& location : {IndexLocation{IndexLocation::Custom{cache.root()}},
                                        IndexLocation{IndexLocation::Disabled{}}}) {
    auto opened = open_repository_index(tree.root(), location, {});
    ASSERT_TRUE(opened) << python::display_core_error(opened.error());
    // The trace marks which source a failure came from.
    SCOPED_TRACE(std::holds_alternative<IndexSource::Store>(opened->source.value) ? "store"
                                                                                  : "memory");
    auto done =
        with_index_view(opened->source, [&](IndexView& view) -> std::expected<void, CoreError> {
          Texts from_records;
          Texts from_paths;
          auto passed = view.visit_stored_files(NO_LISTS, [&](StoredFile&& file) {
            if (file.is_test) from_records.push_back(file.path);
          });
          EXPECT_TRUE(passed) << passed.error();
          passed = view.visit_stored_paths_under("", [&](std::string_view path) {
            // The flag comes only from the path and the test roots read from pyproject.toml, with
            // no record decoded.
            if (python::is_test_path(opened->test_roots, path)) {
              from_paths.emplace_back(path);
            }
          });
          EXPECT_TRUE(passed) << passed.error();
          std::sort(from_paths.begin(), from_paths.end());  // in no set order
          EXPECT_EQ(from_paths, from_records);
          // By these expectations, "test.py", "Test_a.py", "testa.py", "tests/conftest.py" and
          // "checksum.py" are not tests. "tests/integrationx/util.py" is not either, because a
          // root matches only up to a separator. "src.py/test_c.py" is a test by its name.
          EXPECT_EQ(
              from_records,
              (Texts{"_test.py", "a_test.py", "checks/run.py", "pkg/test_b.py", "src.py/test_c.py",
                     "test_.py", "test_a.py", "tests/integration/__init__.py",
                     "tests/integration/deep/util.py", "tests/integration/helpers.py"}));
          return {};
        });
    ASSERT_TRUE(done) << python::display_core_error(done.error());
  }
}

}  // namespace
}  // namespace kelvon::index
