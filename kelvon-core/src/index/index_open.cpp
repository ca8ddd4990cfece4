/*
 * Opens a repository's index, either from its on-disk store or by a scan kept in memory.
 * open_repository_index canonicalizes the root and loads the configuration, then open_index_state
 * chooses a path. It builds in memory when there is no directory, the folder cannot be made, or
 * the store is locked or cannot be opened. It rebuilds when the file is new, has no metadata or
 * tables, is stale, lacks a usable Git delta, or pyproject.toml changed. Otherwise it refreshes
 * incrementally and writes the changes in place. Every path that returns a store source closes the
 * store first.
 */
#include "index/index_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "analysis/path_text.h"
#include "index/configuration_fingerprint.h"
#include "index/git_baseline.h"
#include "index/incremental_refresh.h"
#include "index/index_store.h"
#include "index/scan.h"
#include "python/exclusion.h"

namespace kelvon::index {

using python::CoreError;

namespace {

// Whether the store holds all five tables. A refresh with few candidates
// would not notice a missing one, and every later query would fail on it.
bool has_index_tables(Store& store) {
  // If the table names cannot be listed, the store counts as missing tables, which leads to a
  // rebuild.
  auto names = store.table_names();
  if (!names) return false;
  return std::all_of(INDEX_TABLES.begin(), INDEX_TABLES.end(), [&](std::string_view table) {
    return std::find(names->begin(), names->end(), table) != names->end();
  });
}

// Stored source roots are slash-separated text; each one is turned back into a platform path for
// OpenedIndex.
std::vector<std::filesystem::path> paths_from_texts(const std::vector<std::string>& texts) {
  std::vector<std::filesystem::path> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(analysis::path_from_slash_text(text));
  return out;
}

// Creates the store's folder. Under the cache the repository's own folder
// is ours, named by its key: a link or a file in its place would take the
// store outside the cache, so it is removed (the entry, never what it
// points at) and the folder made anew. A folder the caller chose is used
// as it is.
bool make_store_directory(const std::filesystem::path& directory, bool ours) {
  std::error_code failure;
  if (!ours) {
    std::filesystem::create_directories(directory, failure);
    return !failure;
  }
  // Only the parent is created recursively. The last component is then inspected with lstat, so a
  // symlink is seen as the link itself, never as its target.
  std::filesystem::create_directories(directory.parent_path(), failure);
  if (failure) return false;
  struct stat entry;
  if (::lstat(directory.c_str(), &entry) == 0) {
    if (S_ISDIR(entry.st_mode)) return true;
    if (::unlink(directory.c_str()) != 0) return false;
  }
  std::filesystem::create_directory(directory, failure);
  return !failure;
}

// open_repository_index once the configuration is loaded.
std::expected<OpenedIndex, CoreError> open_index_state(
    const std::filesystem::path& canonical, const python::RepositoryConfiguration& configuration,
    const IndexLocation& location, std::span<const std::filesystem::path> extra_paths,
    const UserFolderLookup& lookup) {
  // Both values are computed once. They are compared against the stored metadata by
  // is_index_current and are handed to any rebuild, which records them.
  const std::string fingerprint = configuration_fingerprint(configuration);
  const std::string key = repository_key(canonical);

  const auto directory = resolve_index_directory(location, canonical, lookup);
  if (!directory) return build_index_in_memory(canonical, configuration, extra_paths);
  // Only the Default location replaces a link or file in the folder's place; a Custom directory is
  // used as it is.
  const bool ours = std::holds_alternative<IndexLocation::Default>(location.value);
  if (!make_store_directory(*directory, ours)) {
    return build_index_in_memory(canonical, configuration, extra_paths);
  }

  const std::filesystem::path file = *directory / INDEX_FILE_NAME;
  struct stat existing;
  // Existence is recorded before opening, so a file that was not there before this open goes
  // straight to a rebuild without its metadata being read.
  const bool existed = ::stat(file.c_str(), &existing) == 0;
  const auto rebuild = [&](Store store) {
    return rebuild_index_store(std::move(store), file, canonical, configuration, extra_paths,
                               fingerprint, key);
  };

  auto opened = Store::open_read_write(file);
  if (!opened) {
    // A locked store belongs to another process, so the file is left alone and the state is built
    // in memory. Any other open failure discards the file and tries exactly once more; a second
    // failure also falls back to memory.
    if (opened.error() == STORE_LOCKED_TEXT || !discard_store_file(file)) {
      return build_index_in_memory(canonical, configuration, extra_paths);
    }
    auto again = Store::open_read_write(file);
    if (!again) return build_index_in_memory(canonical, configuration, extra_paths);
    return rebuild(std::move(*again));
  }
  Store store = std::move(*opened);
  if (!existed) return rebuild(std::move(store));

  auto stored = read_index_metadata(store);
  // A metadata read that fails or finds nothing, or any of the index tables missing, leads to a
  // full rebuild.
  if (!stored || !*stored || !has_index_tables(store)) return rebuild(std::move(store));
  const IndexMetadata& metadata = **stored;
  if (!is_index_current(metadata, key, fingerprint)) return rebuild(std::move(store));

  auto matcher = configured_exclusion_matcher(configuration);
  // A matcher error comes from the repository's configuration, so it fails the open instead of
  // causing a rebuild.
  if (!matcher) return std::unexpected(std::move(matcher.error()));
  auto delta = git_changes_since_baseline(canonical, metadata.git_baseline, *matcher);
  if (!delta) return rebuild(std::move(store));
  // binary_search requires candidate_paths to be sorted. A change to pyproject.toml at the root
  // always forces a full rebuild instead of a refresh.
  if (std::binary_search(delta->candidate_paths.begin(), delta->candidate_paths.end(),
                         std::string("pyproject.toml"))) {
    return rebuild(std::move(store));
  }

  auto update =
      refresh_index_incrementally(store, canonical, configuration, metadata, *delta, extra_paths);
  if (!update) {
    // A CoreError from the refresh fails the open; any other error alternative is answered with a
    // rebuild.
    if (auto* error = std::get_if<CoreError>(&update.error())) {
      return std::unexpected(std::move(*error));
    }
    return rebuild(std::move(store));
  }

  OpenedIndex result;
  result.kind = IndexOpenKind::Reused;
  // A write happens only when the metadata or at least one change set differs. Otherwise kind
  // stays Reused and the store is left untouched.
  if (update->metadata_changed || !update->file_changes.empty() ||
      !update->module_changes.empty() || !update->reverse_changes.empty() ||
      !update->candidate_changes.empty()) {
    if (auto written = write_index_changes(store, *update); !written) {
      { Store closed = std::move(store); }
      return build_index_in_memory(canonical, configuration, extra_paths);
    }
    result.kind = IndexOpenKind::Refreshed;
  }
  { Store closed = std::move(store); }
  result.source = IndexSource{IndexSource::Store{file}};
  // Source roots and summary are taken from the refreshed metadata, whether or not anything was
  // written.
  result.source_roots = paths_from_texts(update->new_metadata.source_roots);
  result.summary = update->new_metadata.summary;
  return result;
}

}  // namespace

std::expected<OpenedIndex, CoreError> open_repository_index(
    const std::filesystem::path& root, const IndexLocation& location,
    std::span<const std::filesystem::path> extra_paths, const UserFolderLookup& lookup) {
  std::error_code failure;
  // The error_code overload reports a missing or unreadable root as a CanonicalizeRoot error
  // instead of throwing.
  const std::filesystem::path canonical = std::filesystem::canonical(root, failure);
  if (failure) {
    return std::unexpected(
        CoreError(CoreError::CanonicalizeRoot{root, python::IoError::from_code(failure)}));
  }
  auto configuration = python::load_repository_configuration(canonical);
  if (!configuration) return std::unexpected(CoreError(std::move(configuration.error())));
  auto opened = open_index_state(canonical, *configuration, location, extra_paths, lookup);
  // Test roots are copied only when the open succeeded and the configuration sets them; otherwise
  // the field stays empty.
  if (opened && configuration->test_roots) opened->test_roots = *configuration->test_roots;
  return opened;
}

}  // namespace kelvon::index
