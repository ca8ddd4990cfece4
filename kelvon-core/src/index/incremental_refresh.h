// The incremental refresh: brings a current store up to date by reading
// only the paths a Git delta names, re-resolving the files whose
// resolutions may have changed, and returning the changes as an
// IndexUpdate. It reads the store in one read transaction and writes
// nothing; write_index_changes applies the update.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "index/git_baseline.h"
#include "index/index_update.h"
#include "index/index_view.h"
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

// Re-examines the delta's candidate .py paths against the stored state and
// returns what to write. Fails with a CoreError that fails the open
// (configuration, module path, parse, read, ambiguous module, no Python
// file left), always the one a full scan of the same tree reports first;
// SourceRootsChanged; or IndexReadFailed for any store failure.
// A candidate is gone when it is not indexable, missing, or not a regular
// file reached through real folders only: no full scan follows a link.
std::expected<IndexUpdate, RefreshFailure> refresh_index_incrementally(
    Store& store, const std::filesystem::path& root,
    const python::RepositoryConfiguration& configuration, const IndexMetadata& stored,
    const GitDelta& delta, std::span<const std::filesystem::path> extra_paths);

// Module -> the path text claiming it during a refresh, or none when vacated.
using PendingModules = std::map<std::string, std::optional<std::string>>;

// The view's path text for the module, none, or the view's failure text.
std::expected<std::optional<std::string>, std::string> lookup_module_in_view(
    IndexView& view, std::string_view module);

}  // namespace kelvon::index
