// The transactional key-value store under the repository index: one SQLite
// file of named tables, each mapping byte-string keys to byte-string values.
//
// Every table is
//   CREATE TABLE "<name>"(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID
// and keys and values are always bound as BLOBs, so SQLite orders keys with
// memcmp: by their bytes, a text before every longer text that starts with it.
//
// Locking. Our own descriptor on the file carries a flock taken without
// waiting: shared for a read-only open, exclusive for a read-write open. It is
// taken before SQLite opens the file and dropped only after SQLite has closed
// it, since closing any descriptor of a file drops the process's fcntl locks,
// SQLite's included. The flock alone decides who may use the store: a writer
// never meets a reader, so SQLite's own locks are never contended, and its
// busy timeout is 0 should they ever be.
//
// Journal and durability. The file is a cache that any run can rebuild, but
// an abandoned write must leave no trace and readers must never see half a
// commit, so we keep a real rollback journal: journal_mode=DELETE. WAL would
// buy concurrent readers and writers, which the flock rules out anyway, at
// the price of -wal/-shm side files that a read-only open may need to create.
// synchronous=NORMAL: a crash of the process cannot tear a commit; power loss
// at the wrong moment might, and a torn store fails to open or decode and is
// rebuilt.
//
// Pages are 64 KiB (set when the file is created). A WITHOUT ROWID table
// keeps whole rows in index b-tree cells, which hold only about a quarter of
// a page inline: with 4 or 16 KiB pages a file record of 5 KiB of JSON spills
// onto an overflow page that is mostly empty. Measured on 20,000 such
// records (110 MiB of JSON): 16 KiB pages gave a 356 MiB file and 0.8 GB/s
// raw reads; 64 KiB pages a 123 MiB file and 6 GB/s, and a one-file refresh
// write (open, commit, close) in 3 ms against 19 ms.
//
// Nothing here may be shared between threads. Failures are SQLite's own
// message texts (sqlite3_errmsg), or ours for the file and its lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace kelvon::index {

class ReadTransaction;
class WriteTransaction;

namespace store_detail {
struct Connection;
struct TableStatements;
}  // namespace store_detail

// The files SQLite may create beside the store, named by these suffixes:
// the rollback journal, and the log and shared memory of a store that
// was once in WAL mode.
inline constexpr std::string_view STORE_SIDE_FILE_SUFFIXES[] = {"-journal", "-wal", "-shm"};

// Text of a read-only or read-write open that met another process's lock.
inline constexpr std::string_view STORE_LOCKED_TEXT =
    "repository index is locked by another process";

// An open store file together with its flock. Movable, not copyable.
class Store {
 public:
  // Opens an existing file for reading under a shared lock; never creates it.
  // Fails when the file is missing or unreadable, locked exclusively, or not
  // an SQLite database ("file is not a database").
  //
  // Neither open follows a link at `file` or at a side file's name, or waits
  // on a FIFO there: anything but a regular file at one of those names fails
  // the open, and discard_store_file() clears it. The folder may be reached
  // through links.
  static std::expected<Store, std::string> open_read_only(const std::filesystem::path& file);

  // Opens or creates the file for reading and writing under an exclusive
  // lock. Fails when any other open holds a lock, or the file is not a database.
  static std::expected<Store, std::string> open_read_write(const std::filesystem::path& file);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();  // closes SQLite first, then releases the lock

  // Deletes the file (and its journal) while the lock is still held, for a
  // store that cannot be used or written; the store stays open, on the
  // nameless file, until it is closed. No transaction may be open.
  void discard();

  // Names of the tables the file holds, ascending.
  std::expected<std::vector<std::string>, std::string> table_names();

  // One transaction at a time; it must end before the store is closed.
  std::expected<ReadTransaction, std::string> begin_read();
  std::expected<WriteTransaction, std::string> begin_write();  // BEGIN IMMEDIATE

 private:
  explicit Store(std::unique_ptr<store_detail::Connection> connection);
  std::unique_ptr<store_detail::Connection> connection_;
};

// Deletes a store file found unusable, with its side files, so that it can
// be created afresh. Only when no other open holds a lock on the file now at
// `file` (the lock is taken without waiting, and must sit on the file the
// name still gives); false when the file was left in place. A link, a FIFO
// or another non-regular entry at `file` is removed itself, never what it
// points at; a folder there is left alone.
bool discard_store_file(const std::filesystem::path& file);

// A forward range over one table's entries in ascending key order. key() and
// value() point into SQLite's memory and stay valid until the next call of
// next() or the cursor's end; a range of keys only has empty values.
class StoreCursor {
 public:
  StoreCursor(StoreCursor&&) noexcept;
  StoreCursor& operator=(StoreCursor&&) noexcept;
  ~StoreCursor();

  // Steps to the next entry: true when there is one, false at the end.
  std::expected<bool, std::string> next();
  std::string_view key() const;
  std::string_view value() const;

 private:
  friend class StoreTable;
  StoreCursor(store_detail::Connection* connection, bool* in_use, sqlite3_stmt* statement,
              bool keys_only);
  void release();

  store_detail::Connection* connection_ = nullptr;
  // The flag of the table's cached statement this range runs, or null when
  // it has its own: a second range over one table gets its own statement.
  bool* in_use_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  bool keys_only_ = false;
  bool finished_ = false;
};

// A table opened inside a transaction, valid while that transaction lasts.
// Its prepared statements live in the store and are reused by every later
// opening of the same table.
class StoreTable {
 public:
  // The value stored under `key` (copied), or none when the key is absent.
  std::expected<std::optional<std::string>, std::string> get(std::string_view key);

  // Entries whose keys are >= `first_key`, ascending; "" reads the whole table.
  std::expected<StoreCursor, std::string> range_from(std::string_view first_key);
  // range_from without the values: SQLite reads none of a value that lies
  // on overflow pages, and the caller decodes none.
  std::expected<StoreCursor, std::string> key_range_from(std::string_view first_key);

 protected:
  StoreTable(store_detail::Connection* connection, store_detail::TableStatements* table)
      : connection_(connection), table_(table) {}
  store_detail::Connection* connection_;
  store_detail::TableStatements* table_;

 private:
  std::expected<StoreCursor, std::string> open_range(std::string_view first_key, bool keys_only);
  friend class ReadTransaction;
};

// A table opened inside a write transaction.
class WriteTable : public StoreTable {
 public:
  // Stores `value` under `key`, replacing any value stored before.
  std::expected<void, std::string> insert(std::string_view key, std::string_view value);
  // Removes the entry under `key`; an absent key is no error.
  std::expected<void, std::string> remove(std::string_view key);

 private:
  friend class WriteTransaction;
  using StoreTable::StoreTable;
};

// A read transaction (BEGIN ... COMMIT). Readers see one committed state
// throughout. Ends when destroyed.
class ReadTransaction {
 public:
  ReadTransaction(ReadTransaction&&) noexcept;
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ~ReadTransaction();

  // Fails with SQLite's text when the table does not exist ("no such table: x").
  std::expected<StoreTable, std::string> open_table(std::string_view name);

 private:
  friend class Store;
  explicit ReadTransaction(store_detail::Connection* connection) : connection_(connection) {}
  store_detail::Connection* connection_;
};

// A write transaction. Nothing of it is stored unless commit() succeeds; a
// transaction destroyed uncommitted is rolled back.
class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&&) noexcept;
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction();

  // Opens the table, creating it when absent.
  std::expected<WriteTable, std::string> open_table(std::string_view name);

  // Deletes the table and its entries; an absent table is no error. Fails
  // while a range over it is open. Tables of this name opened before must not
  // be used again.
  std::expected<void, std::string> drop_table(std::string_view name);

  // Makes every change visible at once. After a failure the transaction is
  // rolled back when destroyed.
  std::expected<void, std::string> commit();

 private:
  friend class Store;
  explicit WriteTransaction(store_detail::Connection* connection) : connection_(connection) {}
  store_detail::Connection* connection_;
};

}  // namespace kelvon::index
