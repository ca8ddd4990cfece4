// Which repository paths are left out of the index: the fixed tool and
// environment directories, and the configured exclude patterns compiled
// into one glob set.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/exclusion_pattern_error.h"

namespace kelvon::python {

// Never walked, compared as exact bytes. The Git baseline turns the same
// list, in this order, into pathspecs.
inline constexpr std::array<std::string_view, 8> SKIPPED_DIRECTORY_NAMES = {
    ".git", ".venv", "venv", ".tox", "__pycache__", ".mypy_cache", ".pytest_cache", ".ruff_cache"};

// The compiled exclude patterns. Immutable once built; an empty pattern
// list matches nothing.
class ExclusionMatcher {
 public:
  ExclusionMatcher();
  ~ExclusionMatcher();
  ExclusionMatcher(ExclusionMatcher&&) noexcept;
  ExclusionMatcher& operator=(ExclusionMatcher&&) noexcept;

  // Whether any pattern matches the whole text.
  bool matches(std::string_view text) const;

  struct Compiled;  // laid out by the implementation

 private:
  friend std::expected<ExclusionMatcher, ExclusionPatternError> build_exclusion_matcher(
      const std::vector<std::string>& patterns);
  std::unique_ptr<const Compiled> compiled_;
};

// Compiles the normalised patterns; fails naming the first pattern, in
// list order, that does not compile.
std::expected<ExclusionMatcher, ExclusionPatternError> build_exclusion_matcher(
    const std::vector<std::string>& patterns);

// Whether any pattern matches the whole text.
bool matches_exclusion_text(const ExclusionMatcher& matcher, std::string_view text);

// Whether the repository-relative path, or any of its leading parts, is
// excluded (for a/b/c.py: a, a/b, a/b/c.py in turn).
bool is_excluded_path(const ExclusionMatcher& matcher, const std::filesystem::path& path);

// Whether the walk would never reach the repository-relative path: a
// component (the last included) is one of SKIPPED_DIRECTORY_NAMES, or the
// path or one of its leading parts is excluded.
bool is_skipped_or_excluded(const std::filesystem::path& path, const ExclusionMatcher& matcher);

// Whether a path that was not found by walking passes the walk's tests:
// extension exactly "py", no skipped directory name among its components,
// not excluded. The caller checks that it is a regular file.
bool is_indexable_python_path(const std::filesystem::path& path, const ExclusionMatcher& matcher);

}  // namespace kelvon::python
