// Test support: GitChange values written short, and printed readably when
// an expectation fails ("R a.py -> b.py").
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "git/git_change.h"

namespace kelvon::git {

// Lives in kelvon::git beside GitChange so that GoogleTest finds it by argument-dependent lookup
// when printing a failed expectation.
inline void PrintTo(const GitChange& change, std::ostream* out) {
  // Indexed by the kind's integer value, so this relies on the enumerators being numbered 0 to 3
  // in the order Added, Modified, Deleted, Renamed.
  static constexpr char LETTERS[] = {'A', 'M', 'D', 'R'};
  *out << LETTERS[static_cast<int>(change.kind)] << ' ';
  // Only changes built with a previous path print an arrow: renamed("a.py", "b.py") prints "R a.py
  // -> b.py".
  if (change.previous_path) *out << change.previous_path->native() << " -> ";
  *out << change.path.native();
}

}  // namespace kelvon::git

namespace kelvon::testing {

inline git::GitChange added(std::string_view path) {
  return {std::filesystem::path(path), std::nullopt, git::GitChangeKind::Added};
}
inline git::GitChange modified(std::string_view path) {
  return {std::filesystem::path(path), std::nullopt, git::GitChangeKind::Modified};
}
inline git::GitChange deleted(std::string_view path) {
  return {std::filesystem::path(path), std::nullopt, git::GitChangeKind::Deleted};
}
// Takes the old path first, but the new path goes into `path` and the old one into
// `previous_path`.
inline git::GitChange renamed(std::string_view from, std::string_view to) {
  return {std::filesystem::path(to), std::filesystem::path(from), git::GitChangeKind::Renamed};
}

}  // namespace kelvon::testing
