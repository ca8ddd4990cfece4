// The changes an incremental refresh makes to a stored index, applied by
// write_index_changes in one write transaction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "index/records.h"

namespace kelvon::index {

// Every map orders its texts by their bytes (std::string compares as
// unsigned bytes); pairs by their first text, then their second.
struct IndexUpdate {
  IndexMetadata new_metadata;
  bool metadata_changed = false;
  // Path text -> the record to store, or none to remove it.
  std::map<std::string, std::optional<StoredFile>> file_changes;
  // Dotted module -> the path text of its file, or none to remove it.
  std::map<std::string, std::optional<std::string>> module_changes;
  // (dependency path text, dependent path text) -> present after the change.
  std::map<std::pair<std::string, std::string>, bool> reverse_changes;
  // (candidate module, importer path text) -> present after the change.
  std::map<std::pair<std::string, std::string>, bool> candidate_changes;
};

}  // namespace kelvon::index
