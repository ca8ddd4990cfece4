// The plain-text reports of the five commands, for a person at a
// terminal. Each renderer returns the finished text; the runner writes it
// to standard output, so a report that cannot be written fails the
// command as any output does. Lists of the graph and impact reports are
// cut at 25 entries unless `all` is set.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/dependency_path.h"
#include "analysis/graph_inspection.h"
#include "analysis/impact.h"
#include "index/records.h"

namespace kelvon::cli {

inline constexpr std::size_t SHOWN_ENTRIES = 25;

std::string render_graph_summary(const index::StoredSummary& summary,
                                 const std::vector<analysis::UnresolvedImport>& unresolved,
                                 bool all);

std::string render_graph_inspection(const analysis::GraphInspectionResult& inspection, bool all);

std::string render_impact_report(const analysis::ImpactResult& impact, bool all);

std::string render_plan_report(const analysis::PlanResult& plan);

// The tests list, and the full-validation warning for standard error
// (empty when the configuration did not change).
struct TestsReportText {
  std::string standard_output;
  std::string standard_error;
};
TestsReportText render_tests_report(const analysis::ImpactResult& impact);

std::string render_why_path(const analysis::DependencyExplanation& explanation);

// The paths of `paths` that are not among `excluded`, in order.
std::vector<const std::filesystem::path*> paths_outside_set(
    const std::vector<std::filesystem::path>& paths,
    const std::vector<std::filesystem::path>& excluded);

}  // namespace kelvon::cli
