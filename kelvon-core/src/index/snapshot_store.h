// Writing a whole snapshot into the store: the full rewrite of the five
// tables in one write transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "index/records.h"
#include "index/scan.h"
#include "index/store.h"

namespace kelvon::index {

// Deletes the five tables (ignoring failures, a missing table included),
// then writes the metadata, files, modules, reverse and candidates tables
// in that order, each in ascending key order, and commits. Returns the
// bytes written, or the first failure's text with nothing stored.
std::expected<uint64_t, std::string> write_snapshot_tables(Store& store,
                                                           const IndexSnapshot& snapshot,
                                                           const IndexMetadata& metadata);

}  // namespace kelvon::index
