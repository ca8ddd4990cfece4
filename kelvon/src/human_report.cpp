/*
 * Renders the human-readable reports: the repository graph summary, the graph inspection, the
 * impact report, the validation plan, the test list and a dependency path. All output goes through
 * put, whose overloads choose for each argument whether to write it as is (literals and numbers)
 * or escape it for the terminal (Shown texts and paths). Long lists are cut to SHOWN_ENTRIES
 * entries unless `all` is set, and a closing line gives the number left out. Module lists in the
 * impact and plan reports leave out affected tests by way of PathSet. PathSet holds pointers into
 * the impact's vectors, so those vectors must outlive it.
 */
#include "human_report.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "analysis/path_text.h"
#include "python/syntax/import_extraction.h"
#include "terminal_text.h"

namespace kelvon::cli {
namespace {

using analysis::portable_path_text;
using std::filesystem::path;

// Our own words, written as they are.
void append_piece(std::string& out, std::string_view text) { out.append(text); }

// Numbers are written as plain decimal digits with no grouping.
void append_piece(std::string& out, uint64_t value) { out.append(std::to_string(value)); }

// A text that comes from the repository: a module name, an import, a
// program name. It may hold control characters and is shown escaped.
struct Shown {
  // Only a view is held, so the viewed string must live until put returns. A temporary built
  // inside the same put call, as in put_located, lives until the end of that full expression.
  std::string_view text;
};

void append_piece(std::string& out, Shown shown) { append_terminal_text(out, shown.text); }

// A path goes out as its portable text, escaped like every repository
// text. A template, so that string literals never take this overload.
template <typename P>
requires std::same_as<P, path>
void append_piece(std::string& out, const P& p) {
  append_terminal_text(out, portable_path_text(p));
}

// The fold expression appends the pieces left to right, so the output order is the argument order.
template <typename... Pieces>
void put(std::string& out, const Pieces&... pieces) {
  (append_piece(out, pieces), ...);
}

// These overloads let one template handle both vectors of paths and the vectors of path pointers
// returned by PathSet::outside.
const path& as_path(const path& p) { return p; }
const path& as_path(const path* p) { return *p; }

template <typename Paths>
std::string joined_texts(const Paths& paths) {
  std::string text;
  // The separator goes only between entries: two paths give `a, b`, and an empty range gives an
  // empty string.
  bool first = true;
  for (const auto& p : paths) {
    if (!first) text += ", ";
    first = false;
    append_piece(text, as_path(p));
  }
  return text;
}

// Pads on the left up to `width`: 42 with width 6 becomes four spaces and `42`. A value wider than
// `width` is written in full with no padding.
void put_right_aligned(std::string& out, uint64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), ' ');
  out += digits;
}

// "{path}:{line}:{column}  {import}", the form of every located import.
void put_located(std::string& out, const path& importer, const index::LocatedImport& located) {
  put(out, importer, ":", located.location.line, ":", located.location.column, "  ",
      Shown{python::syntax::format_static_import(located.import)});
}

std::size_t shown_count(std::size_t total, bool all) {
  return all ? total : std::min(total, SHOWN_ENTRIES);
}

// Writes nothing when the whole list was shown. If 25 entries were cut to 20, it writes `... 5
// more`.
void put_cut_line(std::string& out, std::size_t total, std::size_t shown) {
  if (shown < total) put(out, "  ... ", total - shown, " more (use --all to show everything)\n");
}

// Affected tests by path equality. The paths stay borrowed from the
// impact, so one set serves every filtered list of a report.
class PathSet {
 public:
  // Stores the addresses of the vector's elements, so that vector must stay unchanged and alive
  // while the set is in use.
  explicit PathSet(const std::vector<path>& paths) {
    members_.reserve(paths.size());
    for (const path& p : paths) members_.insert(&p);
  }

  // The result keeps the order of `paths` and points into it, not into the set's own vector.
  std::vector<const path*> outside(const std::vector<path>& paths) const {
    std::vector<const path*> kept;
    kept.reserve(paths.size());
    for (const path& p : paths) {
      if (!members_.contains(&p)) kept.push_back(&p);
    }
    return kept;
  }

 private:
  std::unordered_set<const path*, analysis::BorrowedPathHash, analysis::BorrowedPathEqual> members_;
};

// The "caused by" texts of a report. With fewer than two changed files
// every cause would be that one file, so no line is written.
class CauseIndex {
 public:
  explicit CauseIndex(const analysis::ImpactResult& impact) {
    // With fewer than two changed files, causes_ stays empty and `of` returns an empty span for
    // every path.
    if (impact.changed.size() >= 2) causes_.emplace(impact);
  }

  std::span<const path> of(const path& affected) const {
    return causes_ ? causes_->of(affected) : std::span<const path>();
  }

 private:
  std::optional<analysis::AffectedCauses> causes_;
};

// One cut section; each entry is followed by its causes when `causes` is
// given and names some.
template <typename Paths>
void render_path_section(std::string& out, std::string_view title, const Paths& paths,
                         const CauseIndex* causes, bool all) {
  // The count in the heading is the full size, even when the list below is cut.
  put(out, "\n", title, " (", paths.size(), ")\n");
  if (paths.empty()) {
    out += "  (none)\n";
    return;
  }
  const std::size_t shown = shown_count(paths.size(), all);
  for (std::size_t i = 0; i < shown; ++i) {
    const path& p = as_path(paths[i]);
    put(out, "  ", p, "\n");
    // Changed-file lists and the configuration-change branch pass null, so they show no cause
    // lines.
    if (causes == nullptr) continue;
    const std::span<const path> caused_by = causes->of(p);
    if (!caused_by.empty()) put(out, "    caused by ", joined_texts(caused_by), "\n");
  }
  put_cut_line(out, paths.size(), shown);
}

template <typename Paths>
void render_plan_list(std::string& out, std::string_view title, const Paths& paths) {
  // Plan lists are never cut; every entry is written.
  put(out, "\n", title, " (", paths.size(), ")\n");
  if (paths.empty()) out += "  (none)\n";
  for (const auto& p : paths) put(out, "  ", as_path(p), "\n");
}

void render_indented_list(std::string& out, std::string_view title, std::span<const path> paths,
                          std::size_t indent) {
  // The indent applies to the heading, to `(none)` and to every entry, so an indent of 4 puts
  // entries at 6 spaces.
  const std::string spaces(indent, ' ');
  put(out, spaces, title, " (", paths.size(), ")\n");
  if (paths.empty()) put(out, spaces, "  (none)\n");
  for (const path& p : paths) put(out, spaces, "  ", p, "\n");
}

std::string_view kind_word(const analysis::ModuleInspection& module) {
  // The two flags give four kinds: test package, test, package and source.
  if (module.is_test) return module.is_package ? "test package" : "test";
  return module.is_package ? "package" : "source";
}

std::string_view status_word(analysis::ResolutionStatus status) {
  switch (status) {
    case analysis::ResolutionStatus::Resolved:
      return "resolved";
    case analysis::ResolutionStatus::Unresolved:
      return "unresolved";
    case analysis::ResolutionStatus::InvalidRelativeImport:
      return "invalid relative import";
  }
  // Reached only for a value outside the listed enumerators, which is then shown as unresolved.
  return "unresolved";
}

void render_inspection_modules(std::string& out, const analysis::GraphInspectionResult& inspection,
                               bool all) {
  const auto& modules = inspection.modules;
  put(out, "\nModule mappings (", modules.size(), ")\n");
  const std::size_t shown = shown_count(modules.size(), all);
  for (std::size_t i = 0; i < shown; ++i) {
    const analysis::ModuleInspection& module = modules[i];
    put(out, "  ", module.path, " -> ", Shown{module.module}, " [", kind_word(module), "; ",
        module.dependencies.size(), " dependencies; ", module.dependents.size(), " dependents]\n");
  }
  put_cut_line(out, modules.size(), shown);
}

void render_inspection_edges(std::string& out, const analysis::GraphInspectionResult& inspection,
                             bool all) {
  const auto& edges = inspection.edges;
  put(out, "\nResolved import edges (", edges.size(), ")\n");
  const std::size_t shown = shown_count(edges.size(), all);
  for (std::size_t i = 0; i < shown; ++i) {
    const analysis::DependencyEdge& edge = edges[i];
    put(out, "  ", edge.dependent, " -> ", edge.dependency, "\n");
    // Every import behind an edge is listed; only the number of edges is cut, not these lines.
    for (const index::LocatedImport& located : edge.imports) {
      out += "    via ";
      put_located(out, edge.dependent, located);
      out += "\n";
    }
  }
  put_cut_line(out, edges.size(), shown);
}

void render_inspection_traces(std::string& out, const analysis::GraphInspectionResult& inspection,
                              bool all) {
  const auto& traces = inspection.traces;
  put(out, "\nImport resolution trace (", traces.size(), ")\n");
  const std::size_t shown = shown_count(traces.size(), all);
  for (std::size_t i = 0; i < shown; ++i) {
    const analysis::ResolutionAttempt& trace = traces[i];
    out += "  ";
    put_located(out, trace.importer, trace.import);
    put(out, " [", status_word(trace.status), "]\n");

    out += "    candidates: ";
    // An empty candidate list still writes one `(none)` line, so every trace has a candidates
    // line.
    if (trace.candidate_modules.empty()) out += "(none)";
    for (std::size_t c = 0; c < trace.candidate_modules.size(); ++c) {
      if (c > 0) out += ", ";
      put(out, Shown{trace.candidate_modules[c]});
    }
    out += "\n";

    if (trace.resolved_modules.empty()) out += "    matches: (none)\n";
    for (const analysis::ModuleMatch& match : trace.resolved_modules) {
      put(out, "    matched ", Shown{match.module}, " -> ", match.path, "\n");
    }
    // Only invalid relative imports get a reason line.
    if (trace.status == analysis::ResolutionStatus::InvalidRelativeImport) {
      out += "    reason: relative import ascends above the importer package\n";
    }
  }
  put_cut_line(out, traces.size(), shown);
}

}  // namespace

std::vector<const path*> paths_outside_set(const std::vector<path>& paths,
                                           const std::vector<path>& excluded) {
  // Builds a short-lived set for each call. The returned pointers point into `paths`, so only
  // `paths` has to outlive the result.
  return PathSet(excluded).outside(paths);
}

std::string render_graph_summary(const index::StoredSummary& summary,
                                 const std::vector<analysis::UnresolvedImport>& unresolved,
                                 bool all) {
  std::string out = "Repository graph\n\n";
  // The labels are padded to 20 characters and the counts are right-aligned to 6, so the numbers
  // form one column.
  const std::pair<std::string_view, uint64_t> rows[] = {
      {"Python files        ", summary.python_files},
      {"Modules             ", summary.modules},
      {"Import edges        ", summary.import_edges},
      {"Tests               ", summary.tests},
      {"Unresolved imports  ", summary.unresolved_imports},
  };
  for (const auto& [label, count] : rows) {
    out += label;
    put_right_aligned(out, count, 6);
    out += "\n";
  }
  // Without unresolved imports, the report is the count table alone.
  if (unresolved.empty()) return out;

  put(out, "\nUnresolved import details (", unresolved.size(), ")\n",
      "  No repository-local module matched; external packages are not resolved.\n");
  const std::size_t shown = shown_count(unresolved.size(), all);
  for (std::size_t i = 0; i < shown; ++i) {
    out += "  ";
    put_located(out, unresolved[i].importer, unresolved[i].import);
    out += "\n";
  }
  put_cut_line(out, unresolved.size(), shown);
  out += "  Use --debug (optionally --focus <file>) to inspect resolution attempts.\n";
  return out;
}

std::string render_graph_inspection(const analysis::GraphInspectionResult& inspection, bool all) {
  std::string out = "\nGraph inspection\n";
  if (inspection.focus) put(out, "\nFocus\n  ", *inspection.focus, "\n");

  put(out, "\nSource roots (", inspection.source_roots.size(), ")\n");
  for (const path& root : inspection.source_roots) {
    const std::string text = portable_path_text(root);
    // A source root whose portable text is empty is shown as `.`, so that the line is not blank.
    put(out, "  ", text.empty() ? Shown{"."} : Shown{text}, "\n");
  }
  render_inspection_modules(out, inspection, all);
  render_inspection_edges(out, inspection, all);
  render_inspection_traces(out, inspection, all);
  return out;
}

std::string render_impact_report(const analysis::ImpactResult& impact, bool all) {
  std::string out = "Impact analysis\n";
  // When configuration changed, no module lists or causes are shown, and every discovered test is
  // listed as affected.
  if (impact.configuration_paths) {
    put(out, "\nFull validation required\n",
        "  Repository configuration changed: ", joined_texts(*impact.configuration_paths), "\n",
        "  Selective module impact is unavailable.\n",
        "  All currently discovered tests are selected.\n");
    render_path_section(out, "Changed Python files", impact.changed, nullptr, all);
    put(out, "\nSummary\n", "  Affected modules                unavailable\n",
        "  Affected tests                  ", impact.affected_tests.size(),
        " (all current tests)\n");
    render_path_section(out, "Affected tests", impact.affected_tests, nullptr, all);
    return out;
  }

  // The module counts in the summary leave out affected tests in the same way as the lists below
  // them, so the numbers and the lists agree.
  const PathSet tests(impact.affected_tests);
  const std::vector<const path*> direct = tests.outside(impact.directly_affected);
  const std::vector<const path*> transitive = tests.outside(impact.transitively_affected);
  const CauseIndex causes(impact);
  render_path_section(out, "Changed", impact.changed, nullptr, all);
  put(out, "\nSummary\n", "  Directly affected modules      ", direct.size(), "\n",
      "  Transitively affected modules  ", transitive.size(), "\n",
      "  Affected tests                  ", impact.affected_tests.size(), "\n");
  render_path_section(out, "Directly affected modules", direct, &causes, all);
  render_path_section(out, "Transitively affected modules", transitive, &causes, all);
  render_path_section(out, "Affected tests", impact.affected_tests, &causes, all);
  return out;
}

std::string render_plan_report(const analysis::PlanResult& plan) {
  const analysis::ImpactResult& impact = plan.impact;
  std::string out = "Validation plan\n";
  put(out, "\nMode\n  ", analysis::validation_mode_text(plan.mode), "\n");

  const PathSet tests(impact.affected_tests);
  render_plan_list(out, "Changed files", impact.changed);
  render_plan_list(out, "Directly affected modules", tests.outside(impact.directly_affected));
  render_plan_list(out, "Transitively affected modules",
                   tests.outside(impact.transitively_affected));
  render_plan_list(out, "Selected pytest files", plan.selected_tests);

  out += "\nFull validation required\n";
  // An absent configuration_paths means the plan is selective, so the section says no.
  if (!impact.configuration_paths) {
    out += "  no\n";
  } else {
    put(out, "  yes\n", "  Reason: configuration_changed\n");
    render_indented_list(out, "Configuration paths", *impact.configuration_paths, 2);
  }

  put(out, "\nAgent validation steps (", plan.steps.size(), ")\n");
  if (plan.steps.empty()) out += "  (none)\n";
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const analysis::PlanStep& step = plan.steps[i];
    // Steps are numbered from 1 for display.
    put(out, "  Step ", i + 1, "\n", "    Kind: pytest\n", "    Program: ", Shown{step.program},
        "\n");
    // A step without arguments runs pytest's own discovery, and its Targets line says so.
    if (step.args.empty()) {
      out += "    Targets: full pytest discovery (no explicit targets)\n";
    } else {
      render_indented_list(out, "Targets", step.args, 4);
    }
  }
  return out;
}

TestsReportText render_tests_report(const analysis::ImpactResult& impact) {
  TestsReportText text;
  // The warning goes to standard error, so standard output holds nothing but one test path per
  // line.
  if (impact.configuration_paths) {
    put(text.standard_error,
        "warning: full validation required because repository configuration changed: ",
        joined_texts(*impact.configuration_paths), "; selecting all currently discovered tests\n");
  }
  for (const path& test : impact.affected_tests) {
    put(text.standard_output, test, "\n");
  }
  return text;
}

std::string render_why_path(const analysis::DependencyExplanation& explanation) {
  std::string out;
  // An empty path gives an empty text, which also keeps path.size() - 1 below from wrapping
  // around.
  if (explanation.path.empty()) return out;
  put(out, explanation.path.front(), "\n");
  // Step k joins path[k] to path[k + 1]. With 3 nodes and 2 steps, two links are printed; any
  // extra steps or nodes beyond the shorter of the two are not printed.
  const std::size_t links = std::min(explanation.path.size() - 1, explanation.steps.size());
  for (std::size_t k = 0; k < links; ++k) {
    const analysis::DependencyEdge& step = explanation.steps[k];
    put(out, "  -> ", explanation.path[k + 1], "\n");
    for (const index::LocatedImport& located : step.imports) {
      out += "     via ";
      put_located(out, step.dependent, located);
      out += "\n";
    }
  }
  return out;
}

}  // namespace kelvon::cli
