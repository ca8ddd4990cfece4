// The full scan: the whole state of a repository built from its working
// tree in memory, every file read, hashed and parsed once.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/records.h"
#include "python/config.h"
#include "python/core_error.h"
#include "python/exclusion.h"
#include "python/module_mapping.h"
#include "python/resolution.h"

namespace kelvon::index {

// Texts are ordered by their bytes everywhere; std::less<> lets a
// string_view look a key up without a copy.
//
// An ordered set of path texts: sorted by bytes, each once, each a view of
// a key of the snapshot's own `files`. The snapshot never changes after its
// build, and moving it moves its map nodes whole, so the views stay valid;
// a scan saves a copy and an allocation per member.
using TextSet = std::vector<std::string_view>;

// Move-only: a copy's sets would still view the original's keys.
struct IndexSnapshot {
  IndexSnapshot() = default;
  IndexSnapshot(IndexSnapshot&&) = default;
  IndexSnapshot& operator=(IndexSnapshot&&) = default;
  IndexSnapshot(const IndexSnapshot&) = delete;
  IndexSnapshot& operator=(const IndexSnapshot&) = delete;

  std::map<std::string, StoredFile, std::less<>> files;     // path text -> record
  std::map<std::string, std::string, std::less<>> modules;  // module -> path text
  std::map<std::string, TextSet, std::less<>> reverse;      // dependency -> dependents
  std::map<std::string, TextSet, std::less<>> candidates;   // module -> importers
  std::vector<std::filesystem::path> source_roots;          // repository root is ""

  friend bool operator==(const IndexSnapshot&, const IndexSnapshot&) = default;
};

// A full scan in two halves, so that a caller can take each finished record
// as it comes instead of holding the whole repository: the store rebuild
// writes and drops each one, and its peak memory stays that of the paths
// and modules rather than of every record.
class RepositoryScan {
 public:
  // Discovery, root resolution and the module mapping of every file. A
  // mapping failure or a second file claiming a module is kept for run(),
  // since a read failure of a file before it in discovery order comes first.
  static std::expected<RepositoryScan, python::CoreError> prepare(
      const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
      std::span<const std::filesystem::path> extra_paths);

  RepositoryScan(RepositoryScan&&) noexcept;
  RepositoryScan& operator=(RepositoryScan&&) noexcept;
  ~RepositoryScan();

  const std::vector<std::filesystem::path>& source_roots() const;
  // The files' path texts, ascending by bytes.
  const std::vector<std::string>& path_texts() const;
  // Every module with the path text of its file, ascending by module.
  std::vector<std::pair<std::string_view, std::string_view>> modules() const;
  // The compiled exclude patterns the walk used.
  const python::ExclusionMatcher& matcher() const;
  // Whether the walk met an entry named .git in a folder below the root: a
  // nested work tree whose files Git never names one by one.
  bool met_nested_git_entry() const;

  // Receives each finished record with its position in path_texts();
  // returns false to stop the scan.
  using FileSink = std::function<bool(std::size_t index, StoredFile&& file)>;

  // Reads, hashes, parses and resolves every file, handing the records over
  // in ascending path-text order. True when all were handed over, false when
  // `take` stopped it; else the error a scan in discovery order meets first.
  std::expected<bool, python::CoreError> run(const FileSink& take);

 private:
  struct State;
  explicit RepositoryScan(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Scans the canonical `root`: discovery, module mapping, one read of each
// file (hash and imports), then resolution against the discovered modules.
// `extra_paths` count as known paths for root inference only. Fails with the
// first error; nothing partial is returned.
std::expected<IndexSnapshot, python::CoreError> scan_repository_snapshot(
    const std::filesystem::path& root, const python::RepositoryConfiguration& configuration,
    std::span<const std::filesystem::path> extra_paths);

// Fills a record's resolutions and dependencies from its imports, as the
// scan and the refresh both must. `provider(module)` gives a pointer to the
// path text of the file providing the module, or null when none does; a
// module is known exactly when it has a provider. The importer's own module
// never becomes a dependency.
template <typename Provider>
void resolve_stored_imports(StoredFile& file, const python::ModuleMapping& importer,
                            Provider&& provider) {
  file.resolutions.clear();
  file.dependencies.clear();
  file.resolutions.reserve(file.imports.size());
  const auto known = [&](std::string_view module) { return provider(module) != nullptr; };
  for (const LocatedImport& located : file.imports) {
    LocalImportResolution resolution =
        python::resolve_static_import(importer, located.import, known);
    for (const std::string& module : resolution.resolved_modules) {
      const std::string* path = provider(module);
      if (path == nullptr || module == file.module) continue;
      std::vector<LocatedImport>& behind = file.dependencies[*path];
      if (!located_imports_contain(behind, located)) behind.push_back(located);
    }
    file.resolutions.push_back(StoredResolution{located, std::move(resolution)});
  }
}

// Replaces `modules`, `reverse` and `candidates` by the maps derived from
// `files`.
void rebuild_derived_maps(IndexSnapshot& snapshot);

// The summary counts of a snapshot.
StoredSummary summarize_files(const IndexSnapshot& snapshot);

// What one file counts for in a summary: one file, one module, an edge per
// dependency key, a test when it is one, and its unresolved resolutions.
StoredSummary summarize_file(const StoredFile& file);

// The configuration's compiled exclude patterns; a pattern that does not
// compile is the Configuration error (InvalidExcludePattern) an open reports.
std::expected<python::ExclusionMatcher, python::CoreError> configured_exclusion_matcher(
    const python::RepositoryConfiguration& configuration);

// Size and last-write time (absent before 1970) of a file's metadata.
StoredFileState file_state_from_metadata(const struct stat& metadata);

// The ReadSource error for a repository-relative path.
python::CoreError read_source_error(const std::filesystem::path& path, python::IoError error);

// Whether any of the path texts names a directory under `root` (links
// followed; a missing path is none).
bool any_path_is_directory(const std::filesystem::path& root, std::span<const std::string> texts);

}  // namespace kelvon::index
