/*
 * Equality tests and copies for the index records. Each function forwards to the record's
 * defaulted member-wise operator==, to a std::ranges algorithm over LocatedImport's operator==, or
 * to the copy constructor.
 */
#include "index/records.h"

#include <algorithm>

namespace kelvon::index {

bool stored_file_equals(const StoredFile& a, const StoredFile& b) { return a == b; }

bool git_baseline_equals(const GitBaseline& a, const GitBaseline& b) { return a == b; }

bool located_imports_equal(std::span<const LocatedImport> a, std::span<const LocatedImport> b) {
  return std::ranges::equal(a, b);
}

// This is a linear search. resolve_stored_imports calls it once per resolved module to keep each
// import once under a dependency, so a file with n imports behind one provider costs O(n²)
// comparisons.
bool located_imports_contain(std::span<const LocatedImport> list, const LocatedImport& item) {
  return std::ranges::find(list, item) != list.end();
}

StoredFile clone_stored_file(const StoredFile& record) { return record; }

IndexMetadata clone_index_metadata(const IndexMetadata& record) { return record; }

}  // namespace kelvon::index
