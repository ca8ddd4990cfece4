// The records of the persistent index. Each is stored as one compact JSON
// object (record_json.h) whose members are the fields below, in this order.
// Records own all their texts; copies are deep. Nothing here is shared
// between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/local_import_resolution.h"
#include "python/static_import.h"

namespace kelvon::index {

using python::LocalImportResolution;
using python::LocatedImport;
using python::ResolutionFailure;
using python::SourceLocation;
using python::StaticImport;

// Changes whenever the stored form or the meaning of a record changes; an
// index with another version is rebuilt.
inline constexpr uint32_t INDEX_SCHEMA_VERSION = 3;
// Changes whenever import resolution may give other results.
inline constexpr std::string_view RESOLVER_IDENTITY = "python-local-import-resolution-v4";
// The one key of table "metadata".
inline constexpr std::string_view INDEX_METADATA_KEY = "current";
// The stored text of ResolutionFailure::RelativeBeyondTopLevel.
inline constexpr std::string_view RELATIVE_BEYOND_TOP_LEVEL_TEXT = "relative_beyond_top_level";

struct StoredFileState {
  uint64_t size = 0;
  // Nanoseconds since 1970-01-01 UTC of the last write; absent before 1970.
  std::optional<unsigned __int128> modified_ns;
  friend bool operator==(const StoredFileState&, const StoredFileState&) = default;
};

struct StoredResolution {
  LocatedImport import;
  LocalImportResolution resolution;
  friend bool operator==(const StoredResolution&, const StoredResolution&) = default;
};

// One indexed Python file; the value of table "files" under its `path`.
struct StoredFile {
  std::string path;    // repository-relative, "/" between components
  std::string module;  // dotted module name
  bool is_package = false;
  bool is_test = false;
  StoredFileState state;
  std::string content_hash;                   // BLAKE3, 64 lowercase hexadecimal digits
  std::vector<LocatedImport> imports;         // source order
  std::vector<StoredResolution> resolutions;  // one per import, same order
  // Path of each indexed file providing a module resolved for one of the
  // imports (never this file itself) -> the imports behind that edge, in
  // import order, each once.
  std::map<std::string, std::vector<LocatedImport>> dependencies;
  friend bool operator==(const StoredFile&, const StoredFile&) = default;
};

struct StoredSummary {
  uint64_t python_files = 0;
  uint64_t modules = 0;
  uint64_t import_edges = 0;
  uint64_t tests = 0;
  uint64_t unresolved_imports = 0;
  friend bool operator==(const StoredSummary&, const StoredSummary&) = default;
};

struct GitBaseline {
  std::optional<std::string> head;                // absent when HEAD does not resolve
  std::vector<std::string> working_paths;         // sorted, each once
  std::vector<std::string> ignored_python_paths;  // sorted, each once
  uint64_t index_entries_inspected = 0;
  friend bool operator==(const GitBaseline&, const GitBaseline&) = default;
};

// The value of table "metadata" under INDEX_METADATA_KEY.
struct IndexMetadata {
  uint32_t schema_version = INDEX_SCHEMA_VERSION;
  std::string parser;           // PARSER_IDENTITY
  std::string resolver;         // RESOLVER_IDENTITY
  std::string repository;       // RepositoryKey, 64 hexadecimal digits
  std::string repository_path;  // informative only, never compared
  std::string configuration;    // configuration fingerprint, 64 digits
  uint64_t generation = 1;
  std::vector<std::string> source_roots;  // the repository root is ""
  StoredSummary summary;
  std::optional<GitBaseline> git_baseline;
  friend bool operator==(const IndexMetadata&, const IndexMetadata&) = default;
};

// True when all members are equal, texts compared as bytes.
bool stored_file_equals(const StoredFile& a, const StoredFile& b);
bool git_baseline_equals(const GitBaseline& a, const GitBaseline& b);

// True when both lists hold equal imports at equal locations, in order.
bool located_imports_equal(std::span<const LocatedImport> a, std::span<const LocatedImport> b);
// True when some element of `list` equals `item`.
bool located_imports_contain(std::span<const LocatedImport> list, const LocatedImport& item);

StoredFile clone_stored_file(const StoredFile& record);
IndexMetadata clone_index_metadata(const IndexMetadata& record);

}  // namespace kelvon::index
