/*
 * Serializes the results of the graph, impact, plan, tests and why commands into pretty-printed
 * JSON documents. Each public serialize function opens a document with begin_document, which
 * writes schema_version as the root object's first member. It then calls small write helpers in a
 * fixed order and closes the document with end_document, which appends the final line feed. All
 * helpers stream into the one JsonWriter passed by reference: some write a value the caller has
 * already keyed, others write their own keys and so must run while an object is open. Attribution
 * records point into the results they describe, so they are built and written within the same
 * call.
 */
#include "json_report.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "analysis/path_text.h"
#include "index/json_writer.h"
#include "index/record_json.h"

namespace kelvon::cli {
namespace {

namespace fs = std::filesystem;
using analysis::DependencyEdge;
using analysis::ImpactResult;
using index::JsonWriter;

// Written as the first member of every document by begin_document, before any command-specific
// member.
constexpr uint32_t REPORT_SCHEMA_VERSION = 1;
// Default expected size passed to the writer; the graph report adds to it per unresolved import.
constexpr size_t INITIAL_CAPACITY = 128;

// One `Attribution` record, borrowed from the impact it describes: the
// documents are written straight from the results, so nothing is copied.
struct Attribution {
  // Points into the result being serialized, so a record is valid only while that result lives.
  const fs::path* affected;
  std::span<const fs::path> caused_by;
};

// Mirrors impact.attributions one to one and in the same order; an empty list yields an empty
// array in the document.
std::vector<Attribution> attribution_records(const ImpactResult& impact) {
  std::vector<Attribution> records;
  records.reserve(impact.attributions.size());
  for (const analysis::ImpactAttribution& attribution : impact.attributions) {
    records.push_back({&attribution.affected, attribution.caused_by});
  }
  return records;
}

// One record per affected test, causes possibly empty; none at all when the
// configuration changed, since then every test runs for that reason alone.
std::vector<Attribution> test_attributions(const ImpactResult& impact) {
  std::vector<Attribution> records;
  // Any set optional suppresses all records, even one holding no paths, because only the
  // optional's presence is tested.
  if (impact.configuration_paths) return records;
  records.reserve(impact.affected_tests.size());
  // The causes are built once from the whole impact and then asked per test, so records follow the
  // order of affected_tests rather than that of impact.attributions.
  const analysis::AffectedCauses causes(impact);
  for (const fs::path& test : impact.affected_tests) records.push_back({&test, causes.of(test)});
  return records;
}

// The return after the switch gives any value outside the three listed enumerators the text
// unresolved, and keeps the function from ending without a return.
std::string_view status_text(analysis::ResolutionStatus status) {
  switch (status) {
    case analysis::ResolutionStatus::Resolved:
      return "resolved";
    case analysis::ResolutionStatus::Unresolved:
      return "unresolved";
    case analysis::ResolutionStatus::InvalidRelativeImport:
      return "invalid_relative_import";
  }
  return "unresolved";
}

// Brackets each item's output with begin_array and end_array, so an empty range becomes [].
// write_one receives the writer and one item, which lets plain functions such as write_path be
// passed as well as lambdas.
template <typename Range, typename WriteOne>
void write_array(JsonWriter& writer, const Range& items, WriteOne write_one) {
  writer.begin_array();
  for (const auto& item : items) write_one(writer, item);
  writer.end_array();
}

// Every path in every document goes through this one conversion, so all paths share one text form.
void write_path(JsonWriter& writer, const fs::path& path) {
  writer.string(analysis::portable_path_text(path));
}

void write_paths(JsonWriter& writer, std::span<const fs::path> paths) {
  write_array(writer, paths, write_path);
}

void write_strings(JsonWriter& writer, const std::vector<std::string>& texts) {
  write_array(writer, texts, [](JsonWriter& w, const std::string& text) { w.string(text); });
}

// The repository root is the empty relative path, which would read as no
// path at all.
void write_source_roots(JsonWriter& writer, std::span<const fs::path> roots) {
  // For the roots {"", "src"} this writes [".", "src"].
  write_array(writer, roots, [](JsonWriter& w, const fs::path& root) {
    const std::string text = analysis::portable_path_text(root);
    w.string(text.empty() ? std::string_view(".") : std::string_view(text));
  });
}

// Writes three members without opening an object, so the caller must have one open. Unresolved
// imports and resolution traces get line, column and import flat beside their importer, while
// import edges wrap each position in an object of its own.
void write_position(JsonWriter& writer, const index::LocatedImport& import) {
  writer.key("line");
  writer.number(import.location.line);
  writer.key("column");
  writer.number(import.location.column);
  writer.key("import");
  index::write_static_import(writer, import.import);
}

// Serves both an inspection's edges and a why explanation's steps, so both show their imports in
// the same shape.
void write_import_edge(JsonWriter& writer, const DependencyEdge& edge) {
  writer.begin_object();
  writer.key("dependent");
  write_path(writer, edge.dependent);
  writer.key("dependency");
  write_path(writer, edge.dependency);
  writer.key("imports");
  write_array(writer, edge.imports, [](JsonWriter& w, const index::LocatedImport& import) {
    w.begin_object();
    write_position(w, import);
    w.end_object();
  });
  writer.end_object();
}

void write_unresolved_import(JsonWriter& writer, const analysis::UnresolvedImport& unresolved) {
  writer.begin_object();
  writer.key("importer");
  write_path(writer, unresolved.importer);
  write_position(writer, unresolved.import);
  writer.end_object();
}

// The order of these calls, not the struct's field order, fixes member order in the JSON:
// is_package and is_test come before the two path lists.
void write_inspected_module(JsonWriter& writer, const analysis::ModuleInspection& module) {
  writer.begin_object();
  writer.key("path");
  write_path(writer, module.path);
  writer.key("module");
  writer.string(module.module);
  writer.key("is_package");
  writer.boolean(module.is_package);
  writer.key("is_test");
  writer.boolean(module.is_test);
  writer.key("dependencies");
  write_paths(writer, module.dependencies);
  writer.key("dependents");
  write_paths(writer, module.dependents);
  writer.end_object();
}

// A trace carries the same flat position as an unresolved import, followed by the status text, the
// candidate module names and each resolved module with its path.
void write_resolution_trace(JsonWriter& writer, const analysis::ResolutionAttempt& attempt) {
  writer.begin_object();
  writer.key("importer");
  write_path(writer, attempt.importer);
  write_position(writer, attempt.import);
  writer.key("status");
  writer.string(status_text(attempt.status));
  writer.key("candidate_modules");
  write_strings(writer, attempt.candidate_modules);
  writer.key("resolved_modules");
  write_array(writer, attempt.resolved_modules,
              [](JsonWriter& w, const analysis::ModuleMatch& match) {
                w.begin_object();
                w.key("module");
                w.string(match.module);
                w.key("path");
                write_path(w, match.path);
                w.end_object();
              });
  writer.end_object();
}

// The focus member is written even when focus is unset, as null, unlike the inspection member
// itself, which the graph report omits when there is no inspection.
void write_inspection(JsonWriter& writer, const analysis::GraphInspectionResult& inspection) {
  writer.begin_object();
  writer.key("focus");
  if (inspection.focus) {
    write_path(writer, *inspection.focus);
  } else {
    writer.null();
  }
  writer.key("source_roots");
  write_source_roots(writer, inspection.source_roots);
  writer.key("modules");
  write_array(writer, inspection.modules, write_inspected_module);
  writer.key("edges");
  write_array(writer, inspection.edges, write_import_edge);
  writer.key("resolution_traces");
  write_array(writer, inspection.traces, write_resolution_trace);
  writer.end_object();
}

void write_validation(JsonWriter& writer, const analysis::PlanResult& plan) {
  writer.begin_object();
  writer.key("mode");
  writer.string(analysis::validation_mode_text(plan.mode));
  writer.key("steps");
  write_array(writer, plan.steps, [](JsonWriter& w, const analysis::PlanStep& step) {
    w.begin_object();
    w.key("kind");
    // Every step gets the kind pytest whatever its program; the program name is written separately
    // as program.
    w.string("pytest");
    w.key("program");
    w.string(step.program);
    w.key("args");
    write_paths(w, step.args);
    w.end_object();
  });
  writer.end_object();
}

// The member is left out entirely when the configuration did not change.
void write_full_validation(JsonWriter& writer, const ImpactResult& impact) {
  if (!impact.configuration_paths) return;
  writer.key("full_validation");
  writer.begin_object();
  // This is always true because the member is only written when a configuration change forces a
  // full run.
  writer.key("required");
  writer.boolean(true);
  writer.key("reason");
  writer.string("configuration_changed");
  writer.key("configuration_paths");
  write_paths(writer, *impact.configuration_paths);
  writer.end_object();
}

// Writes its own key, so it must be called inside the root object while the records' pointers
// still point into a live result.
void write_attributions(JsonWriter& writer, const std::vector<Attribution>& attributions) {
  writer.key("attributions");
  write_array(writer, attributions, [](JsonWriter& w, const Attribution& attribution) {
    w.begin_object();
    w.key("affected");
    write_path(w, *attribution.affected);
    w.key("caused_by");
    write_paths(w, attribution.caused_by);
    w.end_object();
  });
}

// The four path lists that the impact and plan documents open with.
void write_affected_lists(JsonWriter& writer, const ImpactResult& impact) {
  writer.key("changed");
  write_paths(writer, impact.changed);
  writer.key("directly_affected");
  write_paths(writer, impact.directly_affected);
  writer.key("transitively_affected");
  write_paths(writer, impact.transitively_affected);
  writer.key("affected_tests");
  write_paths(writer, impact.affected_tests);
}

// `expected_size` spares a large document its copies while it grows.
JsonWriter begin_document(std::size_t expected_size = INITIAL_CAPACITY) {
  // Opens the root object, so every caller must close it through end_document; the writer is
  // returned by value to the serialize function that uses it.
  JsonWriter writer(JsonWriter::Style::Pretty, expected_size);
  writer.begin_object();
  writer.key("schema_version");
  writer.number(REPORT_SCHEMA_VERSION);
  return writer;
}

// Our writer has no failure of its own (invalid UTF-8 is replaced, every
// key is a text), so every document is returned.
std::expected<std::string, std::string> end_document(JsonWriter& writer) {
  // Closes the root object that begin_document opened; take() then hands over the text, and the
  // writer is not used again here.
  writer.end_object();
  std::string text = writer.take();
  text.push_back('\n');
  return text;
}

}  // namespace

std::expected<std::string, std::string> serialize_graph_report(
    const index::StoredSummary& summary, const std::vector<analysis::UnresolvedImport>& unresolved,
    const analysis::GraphInspectionResult* inspection) {
  // An unresolved import takes about 250 bytes of the document.
  JsonWriter writer = begin_document(INITIAL_CAPACITY + 256 * unresolved.size());
  // The summary's counts follow schema_version as members of the root object, not as a nested
  // object.
  index::write_stored_summary_members(writer, summary);
  writer.key("unresolved_import_details");
  write_array(writer, unresolved, write_unresolved_import);
  if (inspection != nullptr) {
    writer.key("inspection");
    write_inspection(writer, *inspection);
  }
  return end_document(writer);
}

std::expected<std::string, std::string> serialize_impact_report(const ImpactResult& impact) {
  JsonWriter writer = begin_document();
  // Member order is the four lists, then full_validation when a configuration changed, then
  // attributions, which is written even when empty.
  write_affected_lists(writer, impact);
  write_full_validation(writer, impact);
  write_attributions(writer, attribution_records(impact));
  return end_document(writer);
}

std::expected<std::string, std::string> serialize_plan_report(const analysis::PlanResult& plan) {
  JsonWriter writer = begin_document();
  // Repeats the impact's four lists; the tests the plan actually runs appear only as step
  // arguments inside validation.
  write_affected_lists(writer, plan.impact);
  writer.key("validation");
  write_validation(writer, plan);
  // validation is written before full_validation, so in this document validation follows the four
  // lists directly.
  write_full_validation(writer, plan.impact);
  write_attributions(writer, attribution_records(plan.impact));
  return end_document(writer);
}

std::expected<std::string, std::string> serialize_tests_report(const ImpactResult& impact) {
  // Only changed and affected_tests are written; the impact's directly and transitively affected
  // lists are left out.
  JsonWriter writer = begin_document();
  writer.key("changed");
  write_paths(writer, impact.changed);
  writer.key("affected_tests");
  write_paths(writer, impact.affected_tests);
  write_full_validation(writer, impact);
  // Records come from test_attributions rather than attribution_records: one per affected test, or
  // none after a configuration change.
  write_attributions(writer, test_attributions(impact));
  return end_document(writer);
}

std::expected<std::string, std::string> serialize_why_report(
    const analysis::DependencyExplanation& explanation) {
  // Why has neither full_validation nor attributions; path and steps are written as the
  // explanation holds them, so a file explained by itself gives a one-element path and no steps.
  JsonWriter writer = begin_document();
  writer.key("changed");
  write_path(writer, explanation.changed);
  writer.key("affected");
  write_path(writer, explanation.affected);
  writer.key("path");
  write_paths(writer, explanation.path);
  writer.key("steps");
  write_array(writer, explanation.steps, write_import_edge);
  return end_document(writer);
}

}  // namespace kelvon::cli
