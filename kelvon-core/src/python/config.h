// The repository's `tool.kelvon` settings, read from the pyproject.toml at
// its root. Loading is stateless: every caller loads again, and the compiled
// exclusion matcher is not kept (each user builds its own from `exclude`).
// Nothing here is shared between threads.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/config_error.h"

namespace kelvon::python {

struct RepositoryConfiguration {
  // Normalised exclude patterns in order of first appearance.
  std::vector<std::string> exclude;
  // Normalised roots (only normal components; the empty path is the
  // repository root). Absent when the key is absent.
  std::optional<std::vector<std::filesystem::path>> source_roots;
  std::optional<std::vector<std::filesystem::path>> test_roots;

  friend bool operator==(const RepositoryConfiguration&, const RepositoryConfiguration&) = default;
};

// Reads `root`/pyproject.toml and validates its `tool.kelvon` table. A
// missing file, `tool` or `kelvon` table gives the defaults. Fails with the
// first error in this order: read, decode, source-roots, test-roots, each
// exclude pattern, then compiling the patterns (InvalidExcludePattern).
std::expected<RepositoryConfiguration, ConfigError> load_repository_configuration(
    const std::filesystem::path& root);

// Validates one configured root list (`key` is "source-roots" or
// "test-roots") and returns its normalised paths in order. Errors carry the
// entry as written; "." normalises to the empty path.
std::expected<std::vector<std::filesystem::path>, ConfigError> normalize_configured_roots(
    const std::vector<std::string>& entries, std::string_view key);

// Validates the exclude patterns textually and returns them normalised
// ("./a//b/" becomes "a/b"). Glob syntax is not checked here.
std::expected<std::vector<std::string>, ConfigError> normalize_exclude_patterns(
    const std::vector<std::string>& patterns);

}  // namespace kelvon::python
