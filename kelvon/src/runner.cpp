/*
 * Turns a parsed command into a report on standard output. run_command visits the command variant
 * with Dispatch, which passes the shared root to one run_* function for each command kind. Each of
 * these opens a workspace, either a plain folder or one backed by Git, runs the analysis, and then
 * writes either a JSON document or rendered text. Any failure becomes a CliError and stops the run
 * at that step. impact, plan and tests share analyze_change_source, and choose_root settles the
 * root before any workspace is opened.
 */
#include "runner.h"

#include <string>
#include <utility>

#include "analysis/dependency_path.h"
#include "analysis/git_workspace.h"
#include "analysis/graph_inspection.h"
#include "analysis/workspace.h"
#include "git/git_changes.h"
#include "human_report.h"
#include "json_report.h"
#include "standard_streams.h"

namespace kelvon::cli {
namespace {

using python::CoreError;
using Root = std::optional<std::filesystem::path>;
using Outcome = std::expected<void, CliError>;

// The base revision used when --changed is given without a git_diff base, so the working tree is
// compared with the current commit.
constexpr std::string_view CHANGED_BASE = "HEAD";

Outcome fail(CliError error) { return std::unexpected(std::move(error)); }

// An explicit root always wins. Without Git options the root is ".". Otherwise it is Git's top
// level for ".", so running from a/b inside a repository at /r yields /r. A GitError is wrapped as
// a CoreError.
std::expected<std::filesystem::path, CoreError> choose_root(const Root& root, bool git_option) {
  if (root) return *root;
  if (!git_option) return std::filesystem::path(".");
  std::expected<std::filesystem::path, git::GitError> top = git::git_toplevel(".");
  if (!top) return std::unexpected(CoreError(std::move(top.error())));
  return std::move(*top);
}

Outcome write_text(std::string_view text) {
  // Only a failed write to standard output becomes OutputWrite, carrying the IoError built from
  // the errno.
  if (std::expected<void, python::IoError> written = write_stdout(text); !written) {
    return fail(CliError::OutputWrite{std::move(written.error())});
  }
  return {};
}

// A document is built whole before anything is written, so a failed
// serialisation leaves standard output untouched.
Outcome write_document(std::expected<std::string, std::string> document) {
  // The serializer's error text is carried unchanged inside JsonSerialization.
  if (!document) return fail(CliError::JsonSerialization{std::move(document.error())});
  return write_text(*document);
}

Outcome run_graph(const Root& root, const CliCommand::Graph& command) {
  // The graph of whatever folder it is pointed at: Git is never asked.
  auto workspace = analysis::open_default_workspace(root.value_or("."));
  if (!workspace) return fail(std::move(workspace.error()));
  auto unresolved = analysis::list_unresolved_imports(*workspace);
  if (!unresolved) return fail(std::move(unresolved.error()));
  // The inspection is filled only with debug set. Otherwise the JSON serializer receives a null
  // pointer, and the text path skips the second block.
  std::optional<analysis::GraphInspectionResult> inspection;
  if (command.debug) {
    auto inspected = analysis::inspect_graph(*workspace, command.focus);
    if (!inspected) return fail(std::move(inspected.error()));
    inspection = std::move(*inspected);
  }

  if (command.json) {
    return write_document(serialize_graph_report(workspace->summary, *unresolved,
                                                 inspection ? &*inspection : nullptr));
  }
  // The summary is written first. If that write fails, the inspection text is never attempted.
  if (Outcome written =
          write_text(render_graph_summary(workspace->summary, *unresolved, command.all));
      !written) {
    return written;
  }
  if (inspection) return write_text(render_graph_inspection(*inspection, command.all));
  return {};
}

Outcome run_impact(const Root& root, const CliCommand::Impact& command) {
  auto impact = analyze_change_source(root, command.source);
  if (!impact) return fail(std::move(impact.error()));
  if (command.json) return write_document(serialize_impact_report(*impact));
  return write_text(render_impact_report(*impact, command.all));
}

Outcome run_plan(const Root& root, const CliCommand::Plan& command) {
  auto impact = analyze_change_source(root, command.source);
  if (!impact) return fail(std::move(impact.error()));
  // The impact is moved into the plan, so it must not be read after this line.
  const analysis::PlanResult plan = analysis::build_validation_plan(std::move(*impact));
  if (command.json) return write_document(serialize_plan_report(plan));
  return write_text(render_plan_report(plan));
}

Outcome run_tests(const Root& root, const CliCommand::Tests& command) {
  // The tests command's own fields map onto a ChangeSource, so the same one-source rule and root
  // choice apply as for impact and plan.
  const ChangeSource source{
      .files = command.affected, .changed = command.changed, .git_diff = command.git_diff};
  auto impact = analyze_change_source(root, source);
  if (!impact) return fail(std::move(impact.error()));
  // With --json the document's full_validation member says what the
  // warning would, and standard error stays empty.
  if (command.json) return write_document(serialize_tests_report(*impact));
  const TestsReportText report = render_tests_report(*impact);
  // write_stderr reports nothing back, so the warning is best effort and standard output is still
  // written after it.
  if (!report.standard_error.empty()) write_stderr(report.standard_error);
  return write_text(report.standard_output);
}

std::expected<analysis::DependencyExplanation, CoreError> explain(const Root& given_root,
                                                                  const CliCommand::Why& command) {
  // The Git options decide both how the root is chosen and which kind of workspace is opened. If
  // both are set, the git_diff base is used.
  const bool git_option = command.changed || command.git_diff.has_value();
  auto root = choose_root(given_root, git_option);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!git_option) {
    auto workspace = analysis::open_default_workspace(*root);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    return analysis::explain_files(*workspace, command.changed_file, command.affected_file);
  }
  // The workspace is compared against the given git_diff base, or against HEAD when only changed
  // is set.
  auto workspace = analysis::open_git_workspace(
      *root, command.git_diff ? std::string_view(*command.git_diff) : CHANGED_BASE);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return analysis::explain_git_change(*workspace, command.changed_file, command.affected_file);
}

Outcome run_why(const Root& root, const CliCommand::Why& command) {
  // The workspace is released inside explain, before anything is written.
  auto explanation = explain(root, command);
  if (!explanation) return fail(std::move(explanation.error()));
  if (command.json) return write_document(serialize_why_report(*explanation));
  return write_text(render_why_path(*explanation));
}

// Holds a reference to the caller's root, which stays valid only for the visit in run_command.
struct Dispatch {
  const Root& root;
  Outcome operator()(const CliCommand::Graph& c) const { return run_graph(root, c); }
  Outcome operator()(const CliCommand::Impact& c) const { return run_impact(root, c); }
  Outcome operator()(const CliCommand::Plan& c) const { return run_plan(root, c); }
  Outcome operator()(const CliCommand::Tests& c) const { return run_tests(root, c); }
  Outcome operator()(const CliCommand::Why& c) const { return run_why(root, c); }
};

}  // namespace

std::expected<analysis::ImpactResult, CoreError> analyze_change_source(const Root& given_root,
                                                                       const ChangeSource& source) {
  auto root = choose_root(given_root, source.changed || source.git_diff.has_value());
  if (!root) return std::unexpected(std::move(root.error()));

  // Without git_diff: files alone use the folder workspace, changed alone uses a Git workspace
  // against HEAD, files plus changed give MultipleChangeSources, and neither gives NoChangeSource.
  // With git_diff, any files or changed also give MultipleChangeSources.
  if (!source.git_diff) {
    if (!source.files.empty()) {
      if (source.changed) return std::unexpected(CoreError(CoreError::MultipleChangeSources{}));
      auto workspace = analysis::open_default_workspace(*root);
      if (!workspace) return std::unexpected(std::move(workspace.error()));
      return analysis::impact_for_files(*workspace, source.files);
    }
    if (!source.changed) return std::unexpected(CoreError(CoreError::NoChangeSource{}));
    auto workspace = analysis::open_git_workspace(*root, CHANGED_BASE);
    if (!workspace) return std::unexpected(std::move(workspace.error()));
    return analysis::impact_for_git_workspace(*workspace);
  }
  if (!source.files.empty() || source.changed) {
    return std::unexpected(CoreError(CoreError::MultipleChangeSources{}));
  }
  auto workspace = analysis::open_git_workspace(*root, *source.git_diff);
  if (!workspace) return std::unexpected(std::move(workspace.error()));
  return analysis::impact_for_git_workspace(*workspace);
}

std::expected<void, CliError> run_command(const Cli& cli) {
  // Each alternative of the command variant needs a matching Dispatch overload, or this call does
  // not compile.
  return std::visit(Dispatch{cli.root}, cli.command.value);
}

}  // namespace kelvon::cli
