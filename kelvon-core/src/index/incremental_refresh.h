// The incremental refresh: brings a current store up to date by reading
// only the paths a Git delta names, re-resolving the files whose
// resolutions may have changed, and returning the changes as an
// IndexUpdate. It reads the store in one read transaction and writes
// nothing; write_index_changes applies the update.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "index/git_baseline.h"
#include "index/index_update.h"
#include "index/records.h"
#include "index/store.h"
#include "python/config.h"
#include "python/core_error.h"

namespace kelvon::index {

// The source roots in effect differ from the stored ones: rebuild.
struct SourceRootsChanged {};
// A read of the store failed or the store is inconsistent: rebuild.
struct IndexReadFailed {
  std::string detail;
};
// A CoreError fails the open; the other two make the caller rebuild.
using RefreshFailure = std::variant<python::CoreError, SourceRootsChanged, IndexReadFailed>;

std::expected<IndexUpdate, RefreshFailure> refresh_index_incrementally(
    Store& store, const std::filesystem::path& root,
    const python::RepositoryConfiguration& configuration, const IndexMetadata& stored,
    const GitDelta& delta, std::span<const std::filesystem::path> extra_paths);

}  // namespace kelvon::index
