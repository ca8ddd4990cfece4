/*
 * Checks that the record equality helpers count every member. An absent optional must differ from
 * zero or an empty text, and import list comparisons must depend on order, length and each
 * import's line.
 */
#include "index/records.h"

#include <gtest/gtest.h>

namespace kelvon::index {
namespace {

LocatedImport from_import(std::optional<std::string> module, uint64_t line) {
  // Every import built here has the same name, third argument and column 5, so two of them differ
  // only by module and line.
  return {StaticImport{StaticImport::From{"name", std::move(module), 1}}, {line, 5}};
}

TEST(RecordEquality, EveryMemberCounts) {
  StoredFile base;
  base.path = "a.py";
  base.state = {10, std::nullopt};
  base.imports = {from_import("m", 1)};

  StoredFile zero_time = base;
  zero_time.state.modified_ns = 0;
  EXPECT_FALSE(stored_file_equals(base, zero_time));  // absent is not 0
  StoredFile other_time = zero_time;
  // 2^100 needs more than 64 bits, so this case passes only if the whole 128-bit value is
  // compared.
  other_time.state.modified_ns = static_cast<unsigned __int128>(1) << 100;
  EXPECT_FALSE(stored_file_equals(zero_time, other_time));
  EXPECT_TRUE(stored_file_equals(base, StoredFile(base)));

  StoredFile other_dependency = base;
  // An empty import list under a new key still adds a map entry, so the records differ.
  other_dependency.dependencies["b.py"] = {};
  EXPECT_FALSE(stored_file_equals(base, other_dependency));

  GitBaseline baseline{std::nullopt, {"a.py"}, {}, 3};
  GitBaseline more_entries = baseline;
  more_entries.index_entries_inspected = 4;
  EXPECT_FALSE(git_baseline_equals(baseline, more_entries));
  GitBaseline with_head = baseline;
  with_head.head = "";
  EXPECT_FALSE(git_baseline_equals(baseline, with_head));  // absent is not empty
}

TEST(RecordEquality, LocatedImportLists) {
  const std::vector<LocatedImport> none;
  EXPECT_TRUE(located_imports_equal(none, none));
  EXPECT_FALSE(located_imports_contain(none, from_import("m", 1)));

  const std::vector<LocatedImport> imports = {from_import("m", 1), from_import(std::nullopt, 2)};
  EXPECT_TRUE(located_imports_contain(imports, from_import(std::nullopt, 2)));
  EXPECT_FALSE(located_imports_contain(imports, from_import("", 2)));  // absent module is not ""
  // Same module at another line: the location is part of an import's equality.
  EXPECT_FALSE(located_imports_contain(imports, from_import("m", 2)));
  // The same two imports swapped are unequal, so order counts.
  EXPECT_FALSE(located_imports_equal(imports, std::vector{imports[1], imports[0]}));
  EXPECT_FALSE(located_imports_equal(imports, std::vector{imports[0]}));
}

}  // namespace
}  // namespace kelvon::index
