// The JSON documents of the five commands, the interface automated agents
// read: "schema_version" 1, members in a fixed order, pretty-printed with
// two-space indentation and one final line feed, never cut or filtered.
// Each document is built whole in memory; the runner writes it in one
// write. A failure is the JSON writer's own text.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "analysis/dependency_path.h"
#include "analysis/graph_inspection.h"
#include "analysis/impact.h"
#include "index/records.h"

namespace kelvon::cli {

// `inspection` is null without --debug; the member is then left out.
std::expected<std::string, std::string> serialize_graph_report(
    const index::StoredSummary& summary, const std::vector<analysis::UnresolvedImport>& unresolved,
    const analysis::GraphInspectionResult* inspection);

std::expected<std::string, std::string> serialize_impact_report(
    const analysis::ImpactResult& impact);

std::expected<std::string, std::string> serialize_plan_report(const analysis::PlanResult& plan);

std::expected<std::string, std::string> serialize_tests_report(
    const analysis::ImpactResult& impact);

std::expected<std::string, std::string> serialize_why_report(
    const analysis::DependencyExplanation& explanation);

}  // namespace kelvon::cli
