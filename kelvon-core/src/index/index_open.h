// The one entry to a repository's index. An open reuses the store when its
// metadata is current, refreshing only the files the Git baseline names;
// rebuilds it by a full scan when it is stale or Git's report cannot be
// used; deletes and recreates a file that is not a usable store; and builds
// the state in memory when another process holds the store or it cannot be
// written. Only errors of the repository itself fail an open.
//
// The store is closed again, and its lock released, before an open
// returns: queries open it afresh (with_index_view).
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "index/index_location.h"
#include "index/index_view.h"
#include "index/records.h"
#include "index/store.h"
#include "python/config.h"
#include "python/core_error.h"

namespace kelvon::index {

// How an open came by its state; for tests and diagnostics only.
enum class IndexOpenKind {
  InMemory,   // no store used
  Rebuilt,    // the store was rewritten by a full scan
  Refreshed,  // the store was updated in place
  Reused,     // the store was current and nothing was written
};

struct OpenedIndex {
  IndexSource source;
  // Repository-relative source roots in effect; the root itself is "".
  std::vector<std::filesystem::path> source_roots;
  // The configured test roots, which every record's test flag was made
  // with (the configuration fingerprint sees to it).
  std::vector<std::filesystem::path> test_roots;
  StoredSummary summary;
  IndexOpenKind kind = IndexOpenKind::InMemory;
};

// Opens the index of the repository at `root` (made canonical here). The
// extra paths count as known paths for source-root inference only.
std::expected<OpenedIndex, python::CoreError> open_repository_index(
    const std::filesystem::path& root, const IndexLocation& location,
    std::span<const std::filesystem::path> extra_paths,
    const UserFolderLookup& lookup = system_user_folder_lookup());

// Whether a stored state was made by this program's schema, parser and
// resolver for this repository and configuration.
bool is_index_current(const IndexMetadata& stored, std::string_view repository_key,
                      std::string_view configuration_fingerprint);

// Rewrites every table of the open store from a full scan of the canonical
// root in one write transaction, and closes the store. When the write fails
// the file is discarded and the state is built in memory instead.
std::expected<OpenedIndex, python::CoreError> rebuild_index_store(
    Store store, const std::filesystem::path& store_file, const std::filesystem::path& root,
    const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths, std::string_view configuration_fingerprint,
    std::string_view repository_key);

// A full scan kept in memory.
std::expected<OpenedIndex, python::CoreError> build_index_in_memory(
    const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths);

}  // namespace kelvon::index
