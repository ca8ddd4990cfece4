/*
 * Checks the index store's functions against a real SQLite file that each test creates empty in
 * its own temporary folder and removes afterwards. The fixture keeps one Store open between steps.
 * Its two read helpers, suffixes and stored, each begin a fresh read transaction, so they see only
 * what earlier transactions committed. Tests write through the store's write transactions or
 * through write_index_changes, then read back with those helpers. execute_outside changes the
 * schema with raw SQL while the store is closed.
 */
#include "index/index_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <map>
#include <set>

#include "index/record_json.h"

namespace kelvon::index {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A minimal record: a 64-character hash and size 10, other fields left default, so a decoded copy
// compares equal only if these survive the round trip.
StoredFile stored_file(std::string path, std::string module) {
  StoredFile file;
  file.path = std::move(path);
  file.module = std::move(module);
  file.content_hash = std::string(64, 'a');
  file.state.size = 10;
  return file;
}

// Only generation varies between calls, so comparing a read against metadata(1) or metadata(2)
// shows which write was stored.
IndexMetadata metadata(uint64_t generation) {
  IndexMetadata m;
  m.parser = "parser";
  m.resolver = std::string(RESOLVER_IDENTITY);
  m.repository = std::string(64, 'b');
  m.configuration = std::string(64, 'c');
  m.generation = generation;
  m.source_roots = {""};
  return m;
}

class IndexStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must live in a mutable string
    // whose data() it fills.
    std::string pattern = (fs::temp_directory_path() / "kelvon-index-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "index.sqlite3";
    auto store = Store::open_read_write(file_);
    ASSERT_TRUE(store) << store.error();
    // The store is held in an optional so TearDown and execute_outside can close it with reset
    // before touching the file.
    store_.emplace(std::move(*store));
  }
  void TearDown() override {
    // The store is closed before its folder is removed.
    store_.reset();
    fs::remove_all(dir_);
  }

  // Runs raw SQL on the file with the store closed, as another program would.
  void execute_outside(const char* sql) {
    // The store is closed before the raw connection opens and reopened after that connection
    // closes, so the two never hold the file at once.
    store_.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
    auto store = Store::open_read_write(file_);
    ASSERT_TRUE(store) << store.error();
    store_.emplace(std::move(*store));
  }

  // A failed read comes back as a one-element list, "failed: " and the text, so a failure shows up
  // in the same matcher as a result would.
  std::vector<std::string> suffixes(std::string_view table, std::string_view first) {
    auto tx = store_->begin_read();
    EXPECT_TRUE(tx) << tx.error();
    auto read = read_composite_suffixes(*tx, table, first);
    if (!read) return {"failed: " + read.error()};
    return *read;
  }

  // None means the key is absent; a failure returns a text starting with "failed: ", so it never
  // compares equal to nullopt.
  std::optional<std::string> stored(std::string_view table_name, std::string_view key) {
    auto tx = store_->begin_read();
    auto table = tx->open_table(table_name);
    if (!table) return "failed: " + table.error();
    auto value = table->get(key);
    if (!value) return "failed: " + value.error();
    return *value;
  }

  fs::path dir_;
  fs::path file_;
  std::optional<Store> store_;
};

TEST_F(IndexStoreTest, CompositeKeyIsFirstNulSecond) {
  const std::string key = composite_index_key("a/b.py", "c.py");
  // The explicit length 11 (6 for "a/b.py", 1 for NUL, 4 for "c.py") is needed because the literal
  // would otherwise stop at the NUL.
  EXPECT_EQ(key, std::string("a/b.py\0c.py", 11));
  auto tx = store_->begin_write();
  auto table = tx->open_table(REVERSE_TABLE);
  ASSERT_TRUE(table);
  // Key length 11 plus the one value byte gives 12.
  EXPECT_EQ(insert_composite_key(*table, "a/b.py", "c.py"), 12u);
  EXPECT_EQ(table->get(key).value(), std::optional<std::string>(std::string(1, '\0')));

  // A whole relation, as a full rewrite writes it.
  const std::map<std::string, std::set<std::string>> relation = {{"b.py", {"a.py", "c.py"}},
                                                                 {"d.py", {}}};
  // Two pairs under "b.py", each a 4 + 1 + 4 key and one value byte; "d.py" with an empty set
  // writes nothing.
  EXPECT_EQ(insert_composite_keys(*table, relation), 2u * (4 + 1 + 4 + 1));
  ASSERT_TRUE(tx->commit());
  EXPECT_THAT(suffixes(REVERSE_TABLE, "b.py"), ElementsAre("a.py", "c.py"));
  // The "a/b.py" key and the two "b.py" keys stay apart.
  EXPECT_THAT(suffixes(REVERSE_TABLE, "a/b.py"), ElementsAre("c.py"));
}

TEST_F(IndexStoreTest, SuffixesAreThoseOfExactlyTheFirstText) {
  {
    auto tx = store_->begin_write();
    auto table = tx->open_table(CANDIDATES_TABLE);
    // "a.b" and "ab" begin with "a" but continue with a byte above NUL, so their keys sort after
    // every "a\0" key and fall outside the range for "a".
    for (auto [first, second] : std::initializer_list<std::pair<const char*, const char*>>{
             {"a", "c"}, {"a", "b"}, {"a.b", "d"}, {"ab", "e"}, {"a", ""}, {"a/b.py/c.py", "x"}}) {
      ASSERT_TRUE(insert_composite_key(*table, first, second));
    }
    // The bare key "a" sorts just before "a\0", so the range read for "a" must skip it.
    ASSERT_TRUE(table->insert("a", std::string(1, '\0')));  // not composite: shorter than "a\0"
    ASSERT_TRUE(tx->commit());
  }
  // The empty second text comes first because "a\0" is the smallest key in the range.
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "a"), ElementsAre("", "b", "c"));
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "a.b"), ElementsAre("d"));
  // "a/b.py/c.py" follows "a/b.py" with '/' rather than NUL, so it is not a composite key of
  // "a/b.py".
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "a/b.py"), IsEmpty());
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "zz"), IsEmpty());
  // Only candidates was opened for writing, so reverse does not exist and the store's failure text
  // passes through.
  EXPECT_THAT(suffixes(REVERSE_TABLE, "a"), ElementsAre("failed: no such table: reverse"));
}

TEST_F(IndexStoreTest, ReadIndexMetadataCases) {
  // On a fresh store no table exists, so the read fails rather than answering none.
  auto missing = read_index_metadata(*store_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: metadata");

  {
    auto tx = store_->begin_write();
    // Opening the table in a committed write leaves it existing but empty, which reads as none,
    // not as a failure.
    ASSERT_TRUE(tx->open_table(METADATA_TABLE));
    ASSERT_TRUE(tx->commit());
  }
  auto none = read_index_metadata(*store_);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  {
    auto tx = store_->begin_write();
    auto table = tx->open_table(METADATA_TABLE);
    ASSERT_TRUE(put_index_metadata(*table, metadata(4)));
    ASSERT_TRUE(tx->commit());
  }
  auto found = read_index_metadata(*store_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ(**found, metadata(4));

  {
    auto tx = store_->begin_write();
    // A truncated JSON value under the current key makes the read fail with some text rather than
    // return none.
    ASSERT_TRUE(tx->open_table(METADATA_TABLE)->insert(INDEX_METADATA_KEY, "{\"schema_version\":"));
    ASSERT_TRUE(tx->commit());
  }
  auto undecodable = read_index_metadata(*store_);
  ASSERT_FALSE(undecodable);
  EXPECT_FALSE(undecodable.error().empty());
}

TEST_F(IndexStoreTest, EmptyUpdateWritesNothingAndOpensNoTable) {
  // With metadata_changed false and every map empty, zero bytes are written and, as the loop
  // checks, not even the metadata table is created.
  EXPECT_EQ(write_index_changes(*store_, IndexUpdate{metadata(2), false, {}, {}, {}, {}}), 0u);
  auto tx = store_->begin_read();
  for (std::string_view name : INDEX_TABLES) EXPECT_FALSE(tx->open_table(name)) << name;
}

TEST_F(IndexStoreTest, UpdateInsertsAndRemovesAndCountsInsertedBytes) {
  IndexUpdate first{metadata(1), true, {}, {}, {}, {}};
  first.file_changes = {{"a.py", stored_file("a.py", "a")}, {"b.py", stored_file("b.py", "b")}};
  first.module_changes = {{"a", "a.py"}, {"b", "b.py"}};
  first.reverse_changes = {{{"b.py", "a.py"}, true}};
  first.candidate_changes = {{{"b", "a.py"}, true}, {{"c", "a.py"}, true}};
  // The sum: "current" is 7, plus the metadata JSON; each file key is 4, plus its JSON; each
  // module key is 1, plus its path as a JSON string; the reverse key "b.py\0a.py" is 9 + 1; the
  // two candidate keys "b\0a.py" and "c\0a.py" are 6 + 1 each.
  const uint64_t expected = 7 + encode_index_metadata(first.new_metadata).size() + 4 +
                            encode_stored_file(*first.file_changes["a.py"]).size() + 4 +
                            encode_stored_file(*first.file_changes["b.py"]).size() + 1 +
                            encode_json_text("a.py").size() + 1 + encode_json_text("b.py").size() +
                            (4 + 1 + 4 + 1) + 2 * (1 + 1 + 4 + 1);
  EXPECT_EQ(write_index_changes(*store_, first), expected);

  // Removals count nothing; absent pairs and keys go.
  IndexUpdate second{metadata(1), false, {}, {}, {}, {}};
  second.file_changes = {{"b.py", std::nullopt}};
  second.module_changes = {{"b", std::nullopt}};
  second.reverse_changes = {{{"b.py", "a.py"}, false}};
  second.candidate_changes = {{{"c", "a.py"}, false}, {{"d", "a.py"}, true}};
  // Only the new candidate "d\0a.py" counts, 6 + 1; the four removals add nothing.
  EXPECT_EQ(write_index_changes(*store_, second), 1u + 1 + 4 + 1);

  EXPECT_EQ(stored(FILES_TABLE, "b.py"), std::nullopt);
  auto a = stored(FILES_TABLE, "a.py");
  ASSERT_TRUE(a);
  EXPECT_EQ(decode_stored_file(*a).value(), stored_file("a.py", "a"));
  EXPECT_EQ(stored(MODULES_TABLE, "a"), encode_json_text("a.py"));
  EXPECT_EQ(stored(MODULES_TABLE, "b"), std::nullopt);
  EXPECT_THAT(suffixes(REVERSE_TABLE, "b.py"), IsEmpty());
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "b"), ElementsAre("a.py"));
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "c"), IsEmpty());
  EXPECT_THAT(suffixes(CANDIDATES_TABLE, "d"), ElementsAre("a.py"));
  // metadata_changed is false, so generation 1 from the first update remains.
  EXPECT_EQ(read_index_metadata(*store_).value(), metadata(1));  // not rewritten
}

TEST_F(IndexStoreTest, FailingReverseInsertLeavesEarlierStepsUnstored) {
  IndexUpdate before{metadata(1), true, {}, {}, {}, {}};
  before.file_changes = {{"a.py", stored_file("a.py", "a")}};
  before.module_changes = {{"a", "a.py"}};
  before.reverse_changes = {{{"a.py", "z.py"}, true}};
  ASSERT_TRUE(write_index_changes(*store_, before));
  // From now on every insert into reverse fails with "injected". Reverse is written after
  // metadata, files and modules, so those steps and the earlier reverse removal have already run.
  execute_outside(
      "CREATE TRIGGER refuse BEFORE INSERT ON reverse BEGIN SELECT RAISE(ABORT, 'injected'); END");

  IndexUpdate update{metadata(2), true, {}, {}, {}, {}};
  update.file_changes = {{"a.py", std::nullopt}, {"b.py", stored_file("b.py", "b")}};
  update.module_changes = {{"a", std::nullopt}, {"b", "b.py"}};
  update.reverse_changes = {{{"a.py", "z.py"}, false}, {{"b.py", "a.py"}, true}};
  auto written = write_index_changes(*store_, update);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "injected");

  // Every earlier step is undone: the metadata is still generation 1, a.py and module a remain,
  // b.py and module b are absent, and the removed reverse pair is still there.
  EXPECT_EQ(read_index_metadata(*store_).value(), metadata(1));
  EXPECT_TRUE(stored(FILES_TABLE, "a.py"));
  EXPECT_EQ(stored(FILES_TABLE, "b.py"), std::nullopt);
  EXPECT_EQ(stored(MODULES_TABLE, "a"), encode_json_text("a.py"));
  EXPECT_EQ(stored(MODULES_TABLE, "b"), std::nullopt);
  EXPECT_THAT(suffixes(REVERSE_TABLE, "a.py"), ElementsAre("z.py"));
  // The store stays usable for the next write.
  EXPECT_TRUE(write_index_changes(*store_, IndexUpdate{metadata(3), true, {}, {}, {}, {}}));
}

}  // namespace
}  // namespace kelvon::index
