#include "index/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <utility>

#include "python/text_display.h"

namespace kelvon::index {
namespace store_detail {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct TableStatements {
  std::string quoted_name;
  // The transaction that last found or created the table; 0 when none has.
  std::uint64_t opened_in = 0;
  Statement get;
  Statement insert;
  Statement remove;
  Statement range;
  bool range_in_use = false;
  Statement key_range;
  bool key_range_in_use = false;

  void finalize_all() {
    get.reset();
    insert.reset();
    remove.reset();
    range.reset();
    key_range.reset();
  }
};

struct Connection {
  std::filesystem::path file;
  sqlite3* db = nullptr;
  int lock_fd = -1;
  std::uint64_t transaction_serial = 0;
  std::map<std::string, TableStatements, std::less<>> tables;

  ~Connection() {
    // Statements first (sqlite3_close refuses while any is alive), then the
    // database, and only then the descriptor that carries our flock.
    tables.clear();
    if (db != nullptr) sqlite3_close(db);
    if (lock_fd >= 0) ::close(lock_fd);
  }

  std::string error_text() const { return sqlite3_errmsg(db); }

  std::expected<void, std::string> execute(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(error_text());
    }
    return {};
  }

  // `make_sql` builds the text only when the slot is empty: a rebuild
  // inserts hundreds of thousands of keys through one cached statement.
  template <typename MakeSql>
  std::expected<sqlite3_stmt*, std::string> prepare(Statement& slot, MakeSql&& make_sql) {
    if (!slot) {
      const std::string sql = make_sql();
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        return std::unexpected(error_text());
      }
      slot.reset(statement);
    }
    return slot.get();
  }

  TableStatements& table(std::string_view name) {
    auto it = tables.find(name);
    if (it == tables.end()) {
      std::string quoted = "\"";
      for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
      }
      quoted += '"';
      it = tables.emplace(std::string(name), TableStatements{}).first;
      it->second.quoted_name = std::move(quoted);
    }
    return it->second;
  }
};

}  // namespace store_detail

namespace {

using store_detail::Connection;
using store_detail::Statement;
using store_detail::TableStatements;

// A zero-length blob needs a non-null pointer, or SQLite binds NULL.
int bind_bytes(sqlite3_stmt* statement, int index, std::string_view bytes,
               sqlite3_destructor_type lifetime) {
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  return sqlite3_bind_blob64(statement, index, data, bytes.size(), lifetime);
}

std::string_view column_bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (data == nullptr) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

// Runs a statement that returns no rows, leaving it reset for reuse.
std::expected<void, std::string> run_to_completion(Connection& connection,
                                                   sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  std::expected<void, std::string> result;
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) result = std::unexpected(connection.error_text());
  sqlite3_reset(statement);
  return result;
}

std::string file_error_text(const std::filesystem::path& file, int error) {
  return "cannot open store file `" + python::display_path(file) +
         "`: " + python::IoError::from_errno(error).text;
}

std::expected<int64_t, std::string> pragma_integer(Connection& connection, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return std::unexpected(connection.error_text());
  }
  Statement owned(statement);
  if (sqlite3_step(statement) != SQLITE_ROW) return std::unexpected(connection.error_text());
  return sqlite3_column_int64(statement, 0);
}

std::expected<void, std::string> check_file_length(Connection& connection) {
  auto pages = pragma_integer(connection, "PRAGMA page_count");
  if (!pages) return std::unexpected(pages.error());
  auto page_size = pragma_integer(connection, "PRAGMA page_size");
  if (!page_size) return std::unexpected(page_size.error());
  struct stat held {};
  if (::fstat(connection.lock_fd, &held) != 0) {
    return std::unexpected(python::IoError::from_errno(errno).text);
  }
  if (*pages * *page_size != static_cast<int64_t>(held.st_size)) {
    return std::unexpected(std::string("database disk image is malformed"));
  }
  return {};
}

std::string not_regular_text(const std::filesystem::path& file) {
  return "store file `" + python::display_path(file) + "` is not a regular file";
}

std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix) {
  std::filesystem::path named = file;
  named += std::string(suffix);
  return named;
}

// Whatever SQLite may open beside the store under these names must be a
// regular file when it is there at all: a link there would carry its writes
// out of the cache folder.
std::expected<void, std::string> check_side_files(const std::filesystem::path& file) {
  for (std::string_view suffix : STORE_SIDE_FILE_SUFFIXES) {
    const std::filesystem::path side = with_suffix(file, suffix);
    struct stat found {};
    if (::lstat(side.c_str(), &found) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(file_error_text(side, errno));
    }
    if (!S_ISREG(found.st_mode)) return std::unexpected(not_regular_text(side));
  }
  return {};
}

std::expected<std::unique_ptr<Connection>, std::string> open_connection(
    const std::filesystem::path& file, bool writable) {
  auto connection = std::make_unique<Connection>();
  connection->file = file;

  // The store's own names are never followed: a link at the store's path
  // (even a dangling one, which O_CREAT would create) would put the store
  // outside the cache folder. O_NONBLOCK keeps a FIFO there from holding the
  // open; the fstat below then refuses it.
  const int open_flags =
      (writable ? (O_RDWR | O_CREAT) : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  connection->lock_fd = ::open(file.c_str(), open_flags, 0644);
  if (connection->lock_fd < 0) {
    if (errno == ELOOP) return std::unexpected(not_regular_text(file));
    return std::unexpected(file_error_text(file, errno));
  }
  struct stat opened {};
  if (::fstat(connection->lock_fd, &opened) != 0) {
    return std::unexpected(file_error_text(file, errno));
  }
  if (!S_ISREG(opened.st_mode)) return std::unexpected(not_regular_text(file));
  if (::flock(connection->lock_fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return std::unexpected(std::string(STORE_LOCKED_TEXT));
    return std::unexpected("cannot lock store file `" + python::display_path(file) +
                           "`: " + python::IoError::from_errno(error).text);
  }
  // Checked under the lock, which keeps other runs from changing them.
  if (auto sides = check_side_files(file); !sides) return std::unexpected(sides.error());

  // SQLite refuses, under NOFOLLOW, a link anywhere in the name it is given,
  // yet a cache folder reached through a link is the user's choice: it gets
  // the folder resolved and the file's own name, which must not be a link.
  std::error_code unresolved;
  const std::filesystem::path folder =
      std::filesystem::canonical(file.has_parent_path() ? file.parent_path() : ".", unresolved);
  if (unresolved) {
    return std::unexpected("cannot open store file `" + python::display_path(file) +
                           "`: " + python::IoError::from_code(unresolved).text);
  }
  const std::filesystem::path resolved = folder / file.filename();
  const int sqlite_flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(resolved.c_str(), &connection->db, sqlite_flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = connection->db != nullptr ? connection->error_text() : sqlite3_errstr(rc);
    return std::unexpected(std::move(text));
  }
  sqlite3_busy_timeout(connection->db, 0);

  if (writable) {
    // Only takes effect while the file is still empty.
    if (auto done = connection->execute("PRAGMA page_size=65536"); !done) {
      return std::unexpected(done.error());
    }
  }
  // Reading the schema is what notices a file that is not a database.
  if (auto done = connection->execute("SELECT count(*) FROM sqlite_master"); !done) {
    return std::unexpected(done.error());
  }
  // The header's page count must match the file's length: a store cut
  // short (a copy or a disk gone wrong) can read its first pages fine and
  // fail only later, deep in a refresh or a query. Once a rollback journal
  // has been replayed by the read above, a sound file is exactly that long.
  if (auto sized = check_file_length(*connection); !sized) return std::unexpected(sized.error());
  if (writable) {
    if (auto done = connection->execute("PRAGMA journal_mode=DELETE"); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = connection->execute("PRAGMA synchronous=NORMAL"); !done) {
      return std::unexpected(done.error());
    }
    // A statement that may need undoing on its own inside a transaction
    // (a CREATE or DROP TABLE after earlier writes) keeps the pages it
    // changes in a statement journal. SQLite spills that journal to a file
    // in the system's temporary folder past 64 KiB, which one of our pages
    // already is; in memory it costs a page or two while the statement runs.
    if (auto done = connection->execute("PRAGMA temp_store=MEMORY"); !done) {
      return std::unexpected(done.error());
    }
  }

  // Our lock means nothing unless it sits on the file SQLite opened: a store
  // deleted and recreated by another process between the two opens would
  // leave us holding a lock on the orphan.
  struct stat held {};
  struct stat named {};
  if (::fstat(connection->lock_fd, &held) != 0 || ::lstat(file.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return std::unexpected("store file `" + python::display_path(file) +
                           "` was replaced while it was being opened");
  }
  return connection;
}

}  // namespace

// ---- Store

namespace {
void unlink_store_files(const std::filesystem::path& file) {
  // The side files first, while our lock keeps every other writer out: a
  // journal left without its file would be replayed into the next one.
  // unlink() removes a link itself, never what it points at.
  for (std::string_view suffix : STORE_SIDE_FILE_SUFFIXES) {
    ::unlink(with_suffix(file, suffix).c_str());
  }
  ::unlink(file.c_str());
}
}  // namespace

void Store::discard() { unlink_store_files(connection_->file); }

bool discard_store_file(const std::filesystem::path& file) {
  struct stat found {};
  if (::lstat(file.c_str(), &found) != 0) return errno == ENOENT;
  // A folder is the user's, not ours to remove.
  if (S_ISDIR(found.st_mode)) return false;
  // No store of ours lives in anything but a regular file, so no lock can
  // guard a link, a FIFO or a socket at the name.
  if (!S_ISREG(found.st_mode)) {
    unlink_store_files(file);
    return true;
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat held {};
  struct stat named {};
  const bool ours = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
                    ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                    held.st_ino == named.st_ino;
  if (ours) unlink_store_files(file);
  ::close(fd);
  return ours;
}

std::expected<std::vector<std::string>, std::string> Store::table_names() {
  sqlite3_stmt* statement = nullptr;
  const char* sql = "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name";
  if (sqlite3_prepare_v2(connection_->db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    return std::unexpected(connection_->error_text());
  }
  store_detail::Statement owned(statement);
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    names.emplace_back(text != nullptr ? text : "");
  }
  if (rc != SQLITE_DONE) return std::unexpected(connection_->error_text());
  return names;
}

Store::Store(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

std::expected<Store, std::string> Store::open_read_only(const std::filesystem::path& file) {
  auto connection = open_connection(file, false);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return Store(std::move(*connection));
}

std::expected<Store, std::string> Store::open_read_write(const std::filesystem::path& file) {
  auto connection = open_connection(file, true);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return Store(std::move(*connection));
}

std::expected<ReadTransaction, std::string> Store::begin_read() {
  if (auto begun = connection_->execute("BEGIN"); !begun) return std::unexpected(begun.error());
  ++connection_->transaction_serial;
  return ReadTransaction(connection_.get());
}

std::expected<WriteTransaction, std::string> Store::begin_write() {
  if (auto begun = connection_->execute("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(begun.error());
  }
  ++connection_->transaction_serial;
  return WriteTransaction(connection_.get());
}

// ---- Transactions

namespace {

void end_transaction(Connection* connection) {
  if (connection != nullptr && sqlite3_get_autocommit(connection->db) == 0) {
    sqlite3_exec(connection->db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace

ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

ReadTransaction::~ReadTransaction() { end_transaction(connection_); }

std::expected<StoreTable, std::string> ReadTransaction::open_table(std::string_view name) {
  TableStatements& table = connection_->table(name);
  if (table.opened_in != connection_->transaction_serial) {
    // A fresh prepare is what checks, inside this transaction, that the table
    // exists; its failure is SQLite's own "no such table" text.
    table.get.reset();
    auto prepared = connection_->prepare(
        table.get, [&] { return "SELECT value FROM " + table.quoted_name + " WHERE key=?1"; });
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    table.opened_in = connection_->transaction_serial;
  }
  return StoreTable(connection_, &table);
}

WriteTransaction::WriteTransaction(WriteTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

WriteTransaction::~WriteTransaction() { end_transaction(connection_); }

std::expected<WriteTable, std::string> WriteTransaction::open_table(std::string_view name) {
  TableStatements& table = connection_->table(name);
  if (table.opened_in != connection_->transaction_serial) {
    const std::string sql = "CREATE TABLE IF NOT EXISTS " + table.quoted_name +
                            "(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID";
    if (auto created = connection_->execute(sql.c_str()); !created) {
      return std::unexpected(created.error());
    }
    table.opened_in = connection_->transaction_serial;
  }
  return WriteTable(connection_, &table);
}

std::expected<void, std::string> WriteTransaction::drop_table(std::string_view name) {
  TableStatements& table = connection_->table(name);
  if (table.range_in_use || table.key_range_in_use) {
    return std::unexpected("table `" + std::string(name) + "` has an open range");
  }
  const std::string sql = "DROP TABLE IF EXISTS " + table.quoted_name;
  if (auto dropped = connection_->execute(sql.c_str()); !dropped) {
    return std::unexpected(dropped.error());
  }
  table.finalize_all();
  table.opened_in = 0;
  return {};
}

std::expected<void, std::string> WriteTransaction::commit() {
  return connection_->execute("COMMIT");
}

// ---- Tables

std::expected<std::optional<std::string>, std::string> StoreTable::get(std::string_view key) {
  auto prepared = connection_->prepare(
      table_->get, [this] { return "SELECT value FROM " + table_->quoted_name + " WHERE key=?1"; });
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  sqlite3_stmt* statement = *prepared;
  if (bind_bytes(statement, 1, key, SQLITE_STATIC) != SQLITE_OK) {
    return std::unexpected(connection_->error_text());
  }
  const int rc = sqlite3_step(statement);
  std::expected<std::optional<std::string>, std::string> result;
  if (rc == SQLITE_ROW) {
    result = std::string(column_bytes(statement, 0));
  } else if (rc == SQLITE_DONE) {
    result = std::nullopt;
  } else {
    result = std::unexpected(connection_->error_text());
  }
  sqlite3_reset(statement);
  return result;
}

std::expected<StoreCursor, std::string> StoreTable::range_from(std::string_view first_key) {
  return open_range(first_key, false);
}

std::expected<StoreCursor, std::string> StoreTable::key_range_from(std::string_view first_key) {
  return open_range(first_key, true);
}

std::expected<StoreCursor, std::string> StoreTable::open_range(std::string_view first_key,
                                                               bool keys_only) {
  const auto sql = [this, keys_only] {
    return std::string(keys_only ? "SELECT key FROM " : "SELECT key, value FROM ") +
           table_->quoted_name + " WHERE key>=?1 ORDER BY key";
  };
  Statement& cached = keys_only ? table_->key_range : table_->range;
  bool& cached_in_use = keys_only ? table_->key_range_in_use : table_->range_in_use;
  sqlite3_stmt* statement = nullptr;
  bool* in_use = nullptr;
  if (!cached_in_use) {
    auto prepared = connection_->prepare(cached, sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    statement = *prepared;
    in_use = &cached_in_use;
  } else {
    Statement own;
    auto prepared = connection_->prepare(own, sql);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    statement = own.release();
  }
  // The range outlives this call, so SQLite keeps its own copy of the key.
  if (bind_bytes(statement, 1, first_key, SQLITE_TRANSIENT) != SQLITE_OK) {
    std::string text = connection_->error_text();
    if (in_use == nullptr) sqlite3_finalize(statement);
    return std::unexpected(std::move(text));
  }
  if (in_use != nullptr) *in_use = true;
  return StoreCursor(connection_, in_use, statement, keys_only);
}

std::expected<void, std::string> WriteTable::insert(std::string_view key, std::string_view value) {
  auto prepared = connection_->prepare(table_->insert, [this] {
    return "INSERT OR REPLACE INTO " + table_->quoted_name + "(key, value) VALUES(?1, ?2)";
  });
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  sqlite3_stmt* statement = *prepared;
  if (bind_bytes(statement, 1, key, SQLITE_STATIC) != SQLITE_OK ||
      bind_bytes(statement, 2, value, SQLITE_STATIC) != SQLITE_OK) {
    return std::unexpected(connection_->error_text());
  }
  return run_to_completion(*connection_, statement);
}

std::expected<void, std::string> WriteTable::remove(std::string_view key) {
  auto prepared = connection_->prepare(
      table_->remove, [this] { return "DELETE FROM " + table_->quoted_name + " WHERE key=?1"; });
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  sqlite3_stmt* statement = *prepared;
  if (bind_bytes(statement, 1, key, SQLITE_STATIC) != SQLITE_OK) {
    return std::unexpected(connection_->error_text());
  }
  return run_to_completion(*connection_, statement);
}

// ---- Cursor

StoreCursor::StoreCursor(Connection* connection, bool* in_use, sqlite3_stmt* statement,
                         bool keys_only)
    : connection_(connection), in_use_(in_use), statement_(statement), keys_only_(keys_only) {}

StoreCursor::StoreCursor(StoreCursor&& other) noexcept
    : connection_(other.connection_),
      in_use_(other.in_use_),
      statement_(std::exchange(other.statement_, nullptr)),
      keys_only_(other.keys_only_),
      finished_(other.finished_) {}

StoreCursor& StoreCursor::operator=(StoreCursor&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = other.connection_;
    in_use_ = other.in_use_;
    statement_ = std::exchange(other.statement_, nullptr);
    keys_only_ = other.keys_only_;
    finished_ = other.finished_;
  }
  return *this;
}

StoreCursor::~StoreCursor() { release(); }

void StoreCursor::release() {
  if (statement_ == nullptr) return;
  if (in_use_ == nullptr) {
    sqlite3_finalize(statement_);
  } else {
    sqlite3_reset(statement_);
    *in_use_ = false;
  }
  statement_ = nullptr;
}

std::expected<bool, std::string> StoreCursor::next() {
  // Stepping a finished statement would start it over.
  if (finished_ || statement_ == nullptr) return false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  finished_ = true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(connection_->error_text());
}

std::string_view StoreCursor::key() const { return column_bytes(statement_, 0); }
std::string_view StoreCursor::value() const {
  return keys_only_ ? std::string_view() : column_bytes(statement_, 1);
}

}  // namespace kelvon::index
