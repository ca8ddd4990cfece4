// Test support: damage done to a store file from outside, as a failing
// disk or a foreign write can do it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kelvon::testing {

// Zeroes the root page of one table; the store's header, its length and
// its other tables stay sound.
inline void zero_table_root_page(const std::filesystem::path& file, std::string_view table) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const std::string sql =
      "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
      "sqlite_master WHERE name = '" +
      std::string(table) + "'";
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  const sqlite3_int64 page = sqlite3_column_int64(statement, 0);
  const sqlite3_int64 page_size = sqlite3_column_int64(statement, 1);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>((page - 1) * page_size));
  out << std::string(static_cast<std::size_t>(page_size), '\0');
  ASSERT_TRUE(out.flush());
}

}  // namespace kelvon::testing
