// What follows from a change: the files that import a changed file
// directly, those reached through more import steps, the affected tests,
// and for each affected file the changed files it is reached from. A change
// of the repository configuration asks for the full test suite instead.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/git_workspace.h"
#include "analysis/path_text.h"
#include "analysis/workspace.h"
#include "git/git_change.h"
#include "index/index_view.h"
#include "python/core_error.h"

namespace kelvon::analysis {

struct ImpactAttribution {
  std::filesystem::path affected;
  // The changed files `affected` is reached from, ascending; a changed test
  // lists itself.
  std::vector<std::filesystem::path> caused_by;
  friend bool operator==(const ImpactAttribution&, const ImpactAttribution&) = default;
};

// Every list ascending by path text, each path once.
struct ImpactResult {
  std::vector<std::filesystem::path> changed;
  std::vector<std::filesystem::path> directly_affected;      // never a changed file
  std::vector<std::filesystem::path> transitively_affected;  // neither changed nor direct
  // Reached and changed tests, and every test in the folder of a reached
  // or changed conftest.py or __init__.py, or below it.
  std::vector<std::filesystem::path> affected_tests;
  std::vector<ImpactAttribution> attributions;  // one per affected path, by `affected`
  // The changed pyproject.toml paths; present only when full validation is
  // required.
  std::optional<std::vector<std::filesystem::path>> configuration_paths;
  friend bool operator==(const ImpactResult&, const ImpactResult&) = default;
};

enum class ValidationMode : uint8_t {
  Selective = 0,  // run the selected tests
  None = 1,       // nothing to run
  Full = 2,       // run the whole suite
};

struct PlanStep {
  std::string program;                      // "pytest"
  std::vector<std::filesystem::path> args;  // empty: full discovery
  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

struct PlanResult {
  ImpactResult impact;
  std::vector<PlanStep> steps;  // zero or one
  std::vector<std::filesystem::path> selected_tests;
  ValidationMode mode = ValidationMode::None;
  friend bool operator==(const PlanResult&, const PlanResult&) = default;
};

// Files as the user named them; NoChangeSource when there are none.
std::expected<ImpactResult, python::CoreError> impact_for_files(
    const RepositoryWorkspace& workspace, std::span<const std::filesystem::path> files);

// The Git change set's Python changes, or full validation when the
// configuration changed.
std::expected<ImpactResult, python::CoreError> impact_for_git_workspace(
    const GitWorkspace& git_workspace);

// Repository-relative paths; none gives the empty result without opening
// the index.
std::expected<ImpactResult, python::CoreError> impact_for_paths(
    const RepositoryWorkspace& workspace, std::span<const std::filesystem::path> paths);

// The impact computed on one view: a breadth-first search over dependents
// per changed file, each with its own visited set; then the tests that a
// reached or changed conftest.py or __init__.py is run for.
std::expected<ImpactResult, python::CoreError> compute_impact(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    std::span<const std::filesystem::path> paths);

// Both sides of every Python change (a rename's previous path first),
// ascending, each once.
std::vector<std::filesystem::path> changed_python_paths(const git::GitChangeSet& change_set);

// The root pyproject.toml among the configuration changes' paths.
std::vector<std::filesystem::path> changed_configuration_paths(const git::GitChangeSet& change_set);

// The causes of the first attribution of `path` (compared component by
// component), borrowed from `impact`; empty when `path` is not affected.
std::span<const std::filesystem::path> causes_of_affected(const ImpactResult& impact,
                                                          const std::filesystem::path& path);

// causes_of_affected for many paths at once: one map over the
// attributions, so a report that asks for each of thousands of paths stays
// linear (a scan per path took 3.9 s of `impact --all` for 10,000 files).
// Borrows from `impact`, which must outlive it.
class AffectedCauses {
 public:
  explicit AffectedCauses(const ImpactResult& impact);
  std::span<const std::filesystem::path> of(const std::filesystem::path& path) const;

 private:
  std::unordered_map<const std::filesystem::path*, std::span<const std::filesystem::path>,
                     BorrowedPathHash, BorrowedPathEqual>
      causes_;
};

// The word for a mode in reports: "selective", "none" or "full".
std::string_view validation_mode_text(ValidationMode mode);

// The pytest plan of an impact.
PlanResult build_validation_plan(ImpactResult impact);

}  // namespace kelvon::analysis
