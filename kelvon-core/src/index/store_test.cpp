/*
 * Tests the store through its public calls against real files, each test in a fresh temporary
 * folder. They cover the byte order of keys, replacement and removal, rollback of uncommitted
 * writes, creating and dropping tables, nested ranges, the flock rules, the open's refusal of
 * links and FIFOs, and the failure texts for non-databases and damaged files. StoreTest supplies
 * the folder and small helpers that read whole ranges and flatten lookups. ForeignLock holds a
 * flock on a separate open file description, which conflicts with the store's own just as another
 * process would.
 */
#include "index/store.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "testing/guarded_fifo.h"

namespace kelvon::index {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Entries = std::vector<std::pair<std::string, std::string>>;

class StoreTest : public ::testing::Test {
 protected:
  // mkdtemp gives every test its own folder, so store files and their side files never meet across
  // tests.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvon-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "index.sqlite3";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // EXPECT rather than ASSERT, since gtest's ASSERT macros may only be used in functions returning
  // void.
  Store open_rw() {
    auto store = Store::open_read_write(file_);
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::move(*store);
  }

  // Each key and value is copied into strings before the next step, because the cursor's views do
  // not outlive it. The loop stops at the end of the range or at the first error.
  static Entries read_all(StoreTable& table, std::string_view from = "") {
    Entries entries;
    auto cursor = table.range_from(from);
    EXPECT_TRUE(cursor.has_value()) << cursor.error();
    for (;;) {
      auto more = cursor->next();
      EXPECT_TRUE(more.has_value()) << more.error();
      if (!more || !*more) break;
      entries.emplace_back(cursor->key(), cursor->value());
    }
    return entries;
  }

  // The stored value, none when absent; a failure shows as its text.
  static std::optional<std::string> lookup(StoreTable& table, std::string_view key) {
    // A failure becomes the text "failed: …" instead of none, so a test comparing against an
    // absent value cannot mistake an error for a missing key.
    auto value = table.get(key);
    if (!value) return "failed: " + value.error();
    return *value;
  }

  fs::path dir_;
  fs::path file_;
};

// Another open file description on the same file, as another process holds it.
class ForeignLock {
 public:
  // A new open() creates a separate open file description, and flocks on separate descriptions
  // conflict even within one process. LOCK_NB makes a conflict fail the check at once instead of
  // hanging the test.
  ForeignLock(const fs::path& file, int operation) : fd_(::open(file.c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, operation | LOCK_NB), 0);
  }
  ~ForeignLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST_F(StoreTest, KeysAreOrderedByTheirBytes) {
  Store store = open_rw();
  // A worked order: "" comes first; "B" (0x42) sorts before "a" (0x61); "a" sorts before "a\0" as
  // its prefix; "a\0b" sorts before "a.b" because 0x00 < 0x2e; then '.' 0x2e < '/' 0x2f < 'b'
  // 0x62; and "\xff" comes last.
  const std::vector<std::string> keys = {
      "ab", std::string("a\0b", 3), "a.b", "a/b", "a", "B", "\xff", "", std::string("a\0", 2)};
  {
    auto tx = store.begin_write();
    ASSERT_TRUE(tx) << tx.error();
    auto table = tx->open_table("t");
    ASSERT_TRUE(table) << table.error();
    // Storing "v" + key lets the read-back check that each value stayed with its own key.
    for (const auto& key : keys) ASSERT_TRUE(table->insert(key, "v" + key));
    ASSERT_TRUE(tx->commit());
  }
  auto tx = store.begin_read();
  ASSERT_TRUE(tx) << tx.error();
  auto table = tx->open_table("t");
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> read;
  for (const auto& [key, value] : read_all(*table)) {
    EXPECT_EQ(value, "v" + key);
    read.push_back(key);
  }
  EXPECT_THAT(read, ElementsAre("", "B", "a", std::string("a\0", 2), std::string("a\0b", 3), "a.b",
                                "a/b", "ab", "\xff"));
  // A range starts at its key, inclusive, whether or not that key exists.
  EXPECT_THAT(read_all(*table, "a.b"),
              ElementsAre(std::pair<std::string, std::string>("a.b", "va.b"),
                          std::pair<std::string, std::string>("a/b", "va/b"),
                          std::pair<std::string, std::string>("ab", "vab"),
                          std::pair<std::string, std::string>("\xff", "v\xff")));
  // "a0" is absent: '0' (0x30) sorts after "a/" and before "ab", so the range yields "ab" and
  // "\xff".
  EXPECT_EQ(read_all(*table, "a0").size(), 2u);
}

TEST_F(StoreTest, GetInsertReplaceRemove) {
  Store store = open_rw();
  auto tx = store.begin_write();
  ASSERT_TRUE(tx);
  auto table = tx->open_table("t");
  ASSERT_TRUE(table);
  EXPECT_EQ(lookup(*table, "k"), std::optional<std::string>());
  ASSERT_TRUE(table->insert("k", std::string("one\0two", 7)));
  EXPECT_EQ(lookup(*table, "k"), std::optional<std::string>(std::string("one\0two", 7)));
  // Inserting under an existing key replaces its value, here with an empty one.
  ASSERT_TRUE(table->insert("k", ""));
  EXPECT_EQ(lookup(*table, "k"), std::optional<std::string>(""));  // empty, not absent
  ASSERT_TRUE(table->remove("k"));
  EXPECT_EQ(lookup(*table, "k"), std::optional<std::string>());
  // Removing an absent key still succeeds.
  EXPECT_TRUE(table->remove("never there"));
}

TEST_F(StoreTest, UncommittedWriteLeavesNoTrace) {
  Store store = open_rw();
  {
    auto tx = store.begin_write();
    auto table = tx->open_table("t");
    ASSERT_TRUE(table->insert("kept", "1"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = store.begin_write();
    auto table = tx->open_table("t");
    ASSERT_TRUE(table->insert("dropped", "2"));
    ASSERT_TRUE(table->remove("kept"));
    // A table created inside the abandoned transaction must vanish with it as well; the read below
    // checks this.
    auto created = tx->open_table("new");
    ASSERT_TRUE(created);
    // destroyed without commit
  }
  auto tx = store.begin_read();
  auto table = tx->open_table("t");
  ASSERT_TRUE(table);
  EXPECT_THAT(read_all(*table), ElementsAre(std::pair<std::string, std::string>("kept", "1")));
  auto created = tx->open_table("new");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no such table: new");
}

TEST_F(StoreTest, ReadTransactionDoesNotCreateTables) {
  Store store = open_rw();
  {
    auto tx = store.begin_read();
    auto table = tx->open_table("reverse");
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), "no such table: reverse");
  }
  // Once created, a table opened before in a failed read opens fine.
  {
    auto tx = store.begin_write();
    ASSERT_TRUE(tx->open_table("reverse"));
    ASSERT_TRUE(tx->commit());
  }
  auto tx = store.begin_read();
  EXPECT_TRUE(tx->open_table("reverse"));
}

TEST_F(StoreTest, DroppedTableIsGoneAndCanBeRecreated) {
  Store store = open_rw();
  {
    auto tx = store.begin_write();
    auto table = tx->open_table("t");
    ASSERT_TRUE(table->insert("old", "1"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = store.begin_write();
    ASSERT_TRUE(tx->drop_table("t"));
    // Dropping a table that never existed is no error.
    ASSERT_TRUE(tx->drop_table("absent"));
    auto table = tx->open_table("t");
    ASSERT_TRUE(table) << table.error();
    // After the drop, the table reopened in the same transaction is a new, empty one.
    EXPECT_EQ(lookup(*table, "old"), std::optional<std::string>());
    ASSERT_TRUE(table->insert("new", "2"));
    ASSERT_TRUE(tx->commit());
  }
  auto tx = store.begin_read();
  auto table = tx->open_table("t");
  ASSERT_TRUE(table);
  EXPECT_THAT(read_all(*table), ElementsAre(std::pair<std::string, std::string>("new", "2")));
}

TEST_F(StoreTest, DropWhileRangeIsOpenFails) {
  Store store = open_rw();
  auto tx = store.begin_write();
  auto table = tx->open_table("t");
  ASSERT_TRUE(table->insert("a", "1"));
  auto cursor = table->range_from("");
  ASSERT_TRUE(cursor);
  ASSERT_EQ(cursor->next(), true);
  // The drop is refused while the cursor is open, and the cursor keeps its position.
  EXPECT_FALSE(tx->drop_table("t"));
  EXPECT_EQ(cursor->key(), "a");
}

TEST_F(StoreTest, NestedRangesOverOneTable) {
  Store store = open_rw();
  auto tx = store.begin_write();
  auto table = tx->open_table("t");
  for (std::string key : {"a", "b", "c"}) ASSERT_TRUE(table->insert(key, key));
  std::vector<std::string> pairs;
  auto outer = table->range_from("");
  while (outer->next().value_or(false)) {
    const std::string first(outer->key());
    // The outer range holds the table's cached statement, so each inner range gets its own. "a"
    // pairs with a, b and c; "b" with b and c; "c" with c alone: six pairs.
    auto inner = table->range_from(first);
    ASSERT_TRUE(inner);
    while (inner->next().value_or(false)) pairs.push_back(first + std::string(inner->key()));
  }
  EXPECT_THAT(pairs, ElementsAre("aa", "ab", "ac", "bb", "bc", "cc"));
  // A finished range stays finished rather than starting over.
  EXPECT_EQ(outer->next(), false);
}

TEST_F(StoreTest, ReadOnlyOpenOfMissingFileFailsAndCreatesNothing) {
  auto store = Store::open_read_only(file_);
  ASSERT_FALSE(store);
  // The failure text carries the system's message for the missing file.
  EXPECT_THAT(store.error(), HasSubstr("No such file or directory"));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(StoreTest, CommittedStateIsVisibleToReadOnlyOpen) {
  {
    Store store = open_rw();
    auto tx = store.begin_write();
    ASSERT_TRUE(tx->open_table("t")->insert("k", "v"));
    ASSERT_TRUE(tx->commit());
  }
  auto store = Store::open_read_only(file_);
  ASSERT_TRUE(store) << store.error();
  auto tx = store->begin_read();
  ASSERT_TRUE(tx) << tx.error();
  auto table = tx->open_table("t");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(lookup(*table, "k"), std::optional<std::string>("v"));
  // A read-only store cannot be written.
  auto write = store->begin_write();
  if (write) {
    auto writable = write->open_table("t");
    EXPECT_FALSE(writable && writable->insert("x", "y"));
  }
}

TEST_F(StoreTest, ForeignExclusiveLockFailsBothOpensAtOnce) {
  // The temporary store is destroyed at once, so only the file stays and no lock of ours remains.
  open_rw();  // create the file
  ForeignLock lock(file_, LOCK_EX);
  auto reader = Store::open_read_only(file_);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), STORE_LOCKED_TEXT);
  auto writer = Store::open_read_write(file_);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), STORE_LOCKED_TEXT);
}

TEST_F(StoreTest, ForeignSharedLockAdmitsReadersOnly) {
  open_rw();
  ForeignLock lock(file_, LOCK_SH);
  EXPECT_TRUE(Store::open_read_only(file_));
  auto writer = Store::open_read_write(file_);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), STORE_LOCKED_TEXT);
}

TEST_F(StoreTest, LockIsHeldWhileOpenAndReleasedOnClose) {
  {
    Store writer = open_rw();
    auto reader = Store::open_read_only(file_);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), STORE_LOCKED_TEXT);
    // The move takes the connection, and with it the descriptor that holds the lock.
    Store moved = std::move(writer);  // the lock travels with the store
    EXPECT_FALSE(Store::open_read_only(file_));
  }
  {
    auto reader = Store::open_read_only(file_);
    ASSERT_TRUE(reader) << reader.error();
    // Shared locks admit any number of readers but no writer.
    auto second_reader = Store::open_read_only(file_);
    EXPECT_TRUE(second_reader);
    auto writer = Store::open_read_write(file_);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), STORE_LOCKED_TEXT);
  }
  // Once every store has closed, nothing holds a lock and a writer gets in.
  EXPECT_TRUE(Store::open_read_write(file_));
}

TEST_F(StoreTest, FileOfRandomBytesIsNotADatabase) {
  std::mt19937 random(7);
  std::string bytes(20000, '\0');
  // A fixed seed makes the bytes identical on every run.
  for (char& c : bytes) c = static_cast<char>(random());
  std::ofstream(file_, std::ios::binary) << bytes;
  for (bool writable : {false, true}) {
    auto store = writable ? Store::open_read_write(file_) : Store::open_read_only(file_);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "file is not a database");
  }
  // ... and a failed open leaves no lock behind.
  ForeignLock lock(file_, LOCK_EX);
}

// No open follows a link at the store's names or waits on a FIFO there;
// discarding removes the entry itself and leaves what it points at.
TEST_F(StoreTest, NonRegularStoreNamesFailBothOpensAndAreDiscarded) {
  // A real store that the link case points at; its size is recorded to prove later that neither
  // the opens nor the discard touched it.
  const fs::path elsewhere = dir_ / "elsewhere.sqlite3";
  {
    auto store = Store::open_read_write(elsewhere);
    ASSERT_TRUE(store) << store.error();
  }
  const auto size = fs::file_size(elsewhere);
  struct Case {
    const char* name;
    std::string suffix;    // of the name that is not a regular file
    fs::path link_target;  // none: a FIFO
  };
  const Case cases[] = {
      {"store a link to a store", "", elsewhere},
      {"store a FIFO", "", {}},
      {"journal a link", "-journal", dir_ / "nowhere"},
      {"shared memory a FIFO", "-shm", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the side-file cases the main file is created first, so it is a regular file and only the
    // side name is odd; the previous case's discard had removed it.
    if (!c.suffix.empty()) open_rw();
    const fs::path odd = file_.string() + c.suffix;
    std::optional<testing::GuardedFifo> fifo;
    if (c.link_target.empty()) {
      ASSERT_TRUE(fifo.emplace(odd).made());
    } else {
      fs::create_symlink(c.link_target, odd);
    }
    for (bool writable : {false, true}) {
      auto store = writable ? Store::open_read_write(file_) : Store::open_read_only(file_);
      ASSERT_FALSE(store);
      // The text names the offending entry itself, the side file included.
      EXPECT_EQ(store.error(), "store file `" + odd.string() + "` is not a regular file");
    }
    EXPECT_TRUE(discard_store_file(file_));
    // symlink_status checks the entry itself, so a dangling link still counts as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(odd)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
    if (fifo) {
      EXPECT_FALSE(fifo->released_a_reader());
    }
  }
  EXPECT_EQ(fs::file_size(elsewhere), size);
  // The dangling journal link's target was never created through the link.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// Opens, begins and reads the whole table; the first failure's text, or "".
std::string first_read_failure(const fs::path& file) {
  auto store = Store::open_read_only(file);
  if (!store) return store.error();
  auto tx = store->begin_read();
  if (!tx) return tx.error();
  auto table = tx->open_table("t");
  if (!table) return table.error();
  auto cursor = table->range_from("");
  if (!cursor) return cursor.error();
  for (;;) {
    auto more = cursor->next();
    if (!more) return more.error();
    if (!*more) return "";
  }
}

TEST_F(StoreTest, DamagedDatabaseFailsWithoutCrashing) {
  struct Damage {
    const char* name;
    void (*apply)(const fs::path& file);
  };
  const Damage damages[] = {
      {"truncated to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"middle page overwritten",
       [](const fs::path& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(fs::file_size(f) / 2));
         out << std::string(16384, '\xa5');
       }},
  };
  for (const Damage& damage : damages) {
    fs::remove(file_);
    {
      Store store = open_rw();
      auto tx = store.begin_write();
      auto table = tx->open_table("t");
      // About a megabyte of values spreads the table over many pages, so both truncating to half
      // and overwriting the middle hit table data.
      for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(table->insert("key" + std::to_string(i), std::string(500, 'x')));
      }
      ASSERT_TRUE(tx->commit());
    }
    // The intact file reads cleanly first, so the failure after damage can only come from the
    // damage.
    ASSERT_EQ(first_read_failure(file_), "");
    damage.apply(file_);
    // Both kinds of damage end as SQLite's error text, reached at some step of the read, and the
    // process does not crash.
    EXPECT_EQ(first_read_failure(file_), "database disk image is malformed") << damage.name;
  }
}

}  // namespace
}  // namespace kelvon::index
