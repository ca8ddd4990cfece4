// Test support: every answer of a Git workspace (impact, plan, why-paths,
// the inspection with and without a focus, the unresolved imports),
// computed three ways so that they can be compared exactly:
//
//   store   on the workspace as opened, reading its store file;
//   memory  on a copy whose index is a full scan kept in memory;
//   held    on the store workspace while another open holds the store
//           exclusively, so that every query takes the in-memory fallback.
//
// Errors are compared by their message texts. The questions (which
// why-pairs, which focus) are chosen once, from the store's answers, and
// asked the same way of the other two.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/dependency_path.h"
#include "analysis/git_workspace.h"
#include "analysis/graph_inspection.h"
#include "analysis/impact.h"
#include "analysis/path_text.h"
#include "index/index_location.h"
#include "index/index_open.h"
#include "index/index_view.h"
#include "index/store.h"
#include "python/core_error.h"

namespace kelvon::testing {

template <typename T>
using Answer = std::expected<T, std::string>;

template <typename T>
Answer<T> answer_of(std::expected<T, python::CoreError> result) {
  if (!result) return std::unexpected(python::display_core_error(result.error()));
  return std::move(*result);
}

struct WhyPair {
  std::filesystem::path changed;
  std::filesystem::path affected;
  friend bool operator==(const WhyPair&, const WhyPair&) = default;
};

struct Questions {
  std::vector<WhyPair> why;
  std::optional<std::filesystem::path> focus;
  friend bool operator==(const Questions&, const Questions&) = default;
};

struct Answers {
  Questions questions;
  Answer<analysis::ImpactResult> impact;
  Answer<analysis::PlanResult> plan;
  Answer<analysis::GraphInspectionResult> inspection;
  Answer<std::vector<analysis::UnresolvedImport>> unresolved;
  std::vector<Answer<analysis::DependencyExplanation>> why;
  Answer<analysis::GraphInspectionResult> focused;
  friend bool operator==(const Answers&, const Answers&) = default;
};

// Up to `pairs` (changed, affected) pairs spread over the impact's
// attributions, the changed end alternating between the first and the last
// cause; then one pair whose affected file is not affected at all (no
// path), and with no attribution one pair of a changed file with itself.
// The focus is the indexed changed file that causes the most attributions.
inline Questions choose_questions(const analysis::GitWorkspace& git_workspace,
                                  const Answers& answers, std::size_t pairs) {
  Questions questions;
  if (!answers.impact) return questions;
  const analysis::ImpactResult& impact = *answers.impact;
  const auto& attributions = impact.attributions;
  const std::size_t count = std::min(pairs, attributions.size());
  for (std::size_t i = 0; i < count; ++i) {
    const analysis::ImpactAttribution& a = attributions[i * attributions.size() / count];
    if (a.caused_by.empty()) continue;
    questions.why.push_back({i % 2 == 0 ? a.caused_by.front() : a.caused_by.back(), a.affected});
  }
  // Changed files still there and indexed (not excluded).
  std::set<std::filesystem::path> indexed;
  if (answers.inspection) {
    for (const auto& module : answers.inspection->modules) indexed.insert(module.path);
  }
  const std::filesystem::path& root = git_workspace.workspace.root;
  std::vector<std::filesystem::path> existing;
  for (const auto& changed : impact.changed) {
    if (std::filesystem::is_regular_file(root / changed) && indexed.contains(changed)) {
      existing.push_back(changed);
    }
  }
  if (!impact.changed.empty() && answers.inspection) {
    std::set<std::filesystem::path> seen(impact.changed.begin(), impact.changed.end());
    for (const auto& a : attributions) seen.insert(a.affected);
    for (const analysis::ModuleInspection& module : answers.inspection->modules) {
      if (!seen.contains(module.path)) {
        questions.why.push_back({impact.changed.front(), module.path});
        break;
      }
    }
  }
  if (attributions.empty() && !existing.empty()) {
    questions.why.push_back({existing.front(), existing.front()});
  }
  std::map<std::filesystem::path, std::size_t> causes;
  for (const auto& a : attributions) {
    for (const auto& c : a.caused_by) ++causes[c];
  }
  std::size_t best = 0;
  for (const auto& changed : existing) {
    if (!questions.focus || causes[changed] > best) {
      questions.focus = changed;
      best = causes[changed];
    }
  }
  if (!questions.focus && answers.inspection && !answers.inspection->modules.empty()) {
    questions.focus = answers.inspection->modules.front().path;
  }
  return questions;
}

// Every answer of the workspace; the questions are chosen from its own
// answers unless given.
inline Answers ask_everything(const analysis::GitWorkspace& git_workspace,
                              const std::optional<Questions>& given, std::size_t pairs = 5) {
  const analysis::RepositoryWorkspace& workspace = git_workspace.workspace;
  Answers answers;
  answers.impact = answer_of(analysis::impact_for_git_workspace(git_workspace));
  if (answers.impact) {
    answers.plan = analysis::build_validation_plan(*answers.impact);
  } else {
    answers.plan = std::unexpected(answers.impact.error());
  }
  answers.inspection = answer_of(analysis::inspect_graph(workspace, std::nullopt));
  answers.unresolved = answer_of(analysis::list_unresolved_imports(workspace));
  answers.questions = given ? *given : choose_questions(git_workspace, answers, pairs);
  for (const WhyPair& pair : answers.questions.why) {
    answers.why.push_back(
        answer_of(analysis::explain_git_change(git_workspace, pair.changed, pair.affected)));
  }
  if (answers.questions.focus) {
    answers.focused = answer_of(analysis::inspect_graph(workspace, answers.questions.focus));
  } else {
    answers.focused = std::unexpected("no focus");
  }
  return answers;
}

// Answers as lines of text, for a readable difference.
class AnswerLines {
 public:
  std::vector<std::string> lines;

  void add(const Answers& a) {
    for (const WhyPair& pair : a.questions.why) {
      line("question.why " + text(pair.changed) + " <- " + text(pair.affected));
    }
    if (a.questions.focus) line("question.focus " + text(*a.questions.focus));
    add("impact", a.impact);
    add("plan", a.plan);
    add("inspection", a.inspection);
    add("unresolved", a.unresolved);
    for (std::size_t i = 0; i < a.why.size(); ++i) add("why[" + std::to_string(i) + "]", a.why[i]);
    add("focused", a.focused);
  }

 private:
  void line(std::string s) { lines.push_back(std::move(s)); }
  static std::string text(const std::filesystem::path& p) {
    return "'" + analysis::portable_path_text(p) + "'";
  }
  static std::string text(const index::LocatedImport& located) {
    std::string s;
    if (const auto* plain = std::get_if<python::StaticImport::Import>(&located.import.value)) {
      s = "import " + plain->module;
    } else {
      const auto& from = std::get<python::StaticImport::From>(located.import.value);
      s = "from " + std::string(from.level, '.') + from.module.value_or("") + " import " +
          from.name;
    }
    return s + " @" + std::to_string(located.location.line) + ":" +
           std::to_string(located.location.column);
  }
  void paths(const std::string& label, const std::vector<std::filesystem::path>& list) {
    line(label + " " + std::to_string(list.size()));
    for (const auto& p : list) line(label + " " + text(p));
  }

  template <typename T>
  void add(const std::string& label, const Answer<T>& answer) {
    if (!answer) {
      line(label + " error: " + answer.error());
      return;
    }
    add(label, *answer);
  }

  void add(const std::string& label, const analysis::ImpactResult& r) {
    paths(label + ".changed", r.changed);
    paths(label + ".directly_affected", r.directly_affected);
    paths(label + ".transitively_affected", r.transitively_affected);
    paths(label + ".affected_tests", r.affected_tests);
    for (const auto& a : r.attributions)
      paths(label + ".caused_by " + text(a.affected), a.caused_by);
    if (r.configuration_paths) paths(label + ".configuration_paths", *r.configuration_paths);
  }
  void add(const std::string& label, const analysis::PlanResult& r) {
    add(label + ".impact", r.impact);
    for (const auto& step : r.steps) paths(label + ".step " + step.program, step.args);
    paths(label + ".selected_tests", r.selected_tests);
    line(label + ".mode " + std::to_string(static_cast<int>(r.mode)));
  }
  void add(const std::string& label, const std::vector<analysis::DependencyEdge>& edges) {
    line(label + " " + std::to_string(edges.size()));
    for (const auto& e : edges) {
      std::string s = label + " " + text(e.dependent) + " -> " + text(e.dependency) + ":";
      for (const auto& i : e.imports) {
        s += ' ';
        s += text(i);
      }
      line(s);
    }
  }
  void add(const std::string& label, const analysis::DependencyExplanation& r) {
    line(label + " " + text(r.changed) + " <- " + text(r.affected));
    paths(label + ".path", r.path);
    add(label + ".steps", r.steps);
  }
  void add(const std::string& label, const analysis::GraphInspectionResult& r) {
    line(label + ".focus " + (r.focus ? text(*r.focus) : "none"));
    paths(label + ".source_roots", r.source_roots);
    line(label + ".modules " + std::to_string(r.modules.size()));
    for (const auto& m : r.modules) {
      line(label + ".module " + text(m.path) + " " + m.module + (m.is_package ? " package" : "") +
           (m.is_test ? " test" : ""));
      paths(label + ".module.dependencies", m.dependencies);
      paths(label + ".module.dependents", m.dependents);
    }
    add(label + ".edges", r.edges);
    line(label + ".traces " + std::to_string(r.traces.size()));
    for (const auto& t : r.traces) {
      std::string s = label + ".trace " + text(t.importer) + " " + text(t.import) + " status " +
                      std::to_string(static_cast<int>(t.status)) + " candidates";
      for (const auto& c : t.candidate_modules) {
        s += ' ';
        s += c;
      }
      s += " resolved";
      for (const auto& m : t.resolved_modules) s += " " + m.module + "=" + text(m.path);
      line(s);
    }
  }
  void add(const std::string& label, const std::vector<analysis::UnresolvedImport>& list) {
    line(label + " " + std::to_string(list.size()));
    for (const auto& u : list) line(label + " " + text(u.importer) + " " + text(u.import));
  }
};

inline std::vector<std::string> answer_lines(const Answers& answers) {
  AnswerLines out;
  out.add(answers);
  return out.lines;
}

// The first line where the two differ, with its neighbours; empty when the
// lines are the same.
inline std::string first_difference(const Answers& left, const std::string& left_name,
                                    const Answers& right, const std::string& right_name) {
  const std::vector<std::string> a = answer_lines(left);
  const std::vector<std::string> b = answer_lines(right);
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return {};
  std::string out = "first difference at line " + std::to_string(i) + " of " +
                    std::to_string(a.size()) + " / " + std::to_string(b.size()) + ":\n";
  for (std::size_t k = i >= 3 ? i - 3 : 0; k < i; ++k) out += "    " + a[k] + "\n";
  for (std::size_t k = i; k < std::min(a.size(), i + 4); ++k) {
    out += "  " + left_name + ": " + a[k] + "\n";
  }
  for (std::size_t k = i; k < std::min(b.size(), i + 4); ++k) {
    out += "  " + right_name + ": " + b[k] + "\n";
  }
  return out;
}

struct ThreeWays {
  Answers store;
  Answers memory;
  std::optional<Answers> held;  // absent when not asked for
  // The in-memory open's summary and source roots against the workspace's.
  bool summary_agrees = false;
  double store_ms = 0;
  double memory_ms = 0;  // the in-memory open included
  double held_ms = 0;

  bool agree() const { return summary_agrees && store == memory && (!held || store == *held); }
  // Empty when they agree.
  std::string difference() const {
    std::string out;
    if (!summary_agrees) out += "the in-memory open's summary or source roots differ\n";
    if (store != memory)
      out += "store against memory: " + first_difference(store, "store", memory, "memory");
    if (held && store != *held)
      out += "store against held: " + first_difference(store, "store", *held, "held");
    return out;
  }
};

// Fails when the workspace does not read a store, when the store cannot be
// held, or when a store held exclusively is still readable by a query.
// Without `with_held` only the first two ways are taken.
inline std::expected<ThreeWays, std::string> answer_three_ways(
    const analysis::GitWorkspace& git_workspace, std::size_t pairs = 5, bool with_held = true) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  const analysis::RepositoryWorkspace& workspace = git_workspace.workspace;
  const auto* stored = std::get_if<index::IndexSource::Store>(&workspace.index.value);
  if (stored == nullptr) return std::unexpected("the workspace was opened in memory");
  ThreeWays three;

  auto start = Clock::now();
  three.store = ask_everything(git_workspace, std::nullopt, pairs);
  three.store_ms = ms(Clock::now() - start);

  start = Clock::now();
  auto built = index::open_repository_index(workspace.root,
                                            index::IndexLocation{index::IndexLocation::Disabled{}},
                                            workspace.removed_paths);
  if (!built)
    return std::unexpected("in-memory open: " + python::display_core_error(built.error()));
  three.summary_agrees =
      built->summary == workspace.summary && built->source_roots == workspace.source_roots;
  // The snapshot cannot be copied, so the copy is made field by field.
  analysis::GitWorkspace in_memory{
      analysis::RepositoryWorkspace{std::move(built->source), workspace.root,
                                    workspace.source_roots, workspace.test_roots, workspace.summary,
                                    workspace.overlay, workspace.removed_paths},
      git_workspace.change_set};
  three.memory = ask_everything(in_memory, three.store.questions, pairs);
  three.memory_ms = ms(Clock::now() - start);

  if (!with_held) return three;
  auto held = index::Store::open_read_write(stored->file);
  if (!held) return std::unexpected("holding the store: " + held.error());
  auto probe = index::with_index_view(
      workspace.index,
      [](index::IndexView&) -> std::expected<int, python::CoreError> { return 0; });
  if (probe || !probe.error().is<python::CoreError::IndexUnavailable>()) {
    return std::unexpected("a query read the store while another open held it");
  }
  start = Clock::now();
  three.held = ask_everything(git_workspace, three.store.questions, pairs);
  three.held_ms = ms(Clock::now() - start);
  return three;
}

}  // namespace kelvon::testing
