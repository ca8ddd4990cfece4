/*
 * Tests the five human_report renderers and paths_outside_set by comparing whole outputs, or a
 * fixed head, tail or section, with literal expected text. Small helpers build located imports and
 * the numbered paths pkg/m00.py, pkg/m01.py and so on. The CUT_CASES table drives the 25-entry cut
 * rule through each list that has it. Other tests pin the lists that are never cut, the switch to
 * full validation when configuration paths are set, and the escaping of control characters in
 * names and paths that come from the repository.
 */
#include "human_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvon::cli {
namespace {

using analysis::DependencyEdge;
using analysis::DependencyExplanation;
using analysis::GraphInspectionResult;
using analysis::ImpactAttribution;
using analysis::ImpactResult;
using analysis::ModuleInspection;
using analysis::ModuleMatch;
using analysis::PlanResult;
using analysis::PlanStep;
using analysis::ResolutionAttempt;
using analysis::ResolutionStatus;
using analysis::UnresolvedImport;
using analysis::ValidationMode;
using index::LocatedImport;
using index::StaticImport;
using index::StoredSummary;
using std::filesystem::path;

// Builds a plain `import module` at the given line and column. Every test expects it rendered as
// "import <module>", after the "file:line:column" prefix and two spaces.
LocatedImport import_of(std::string module, uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::Import{std::move(module)}}, {line, column}};
}

// The level is the number of leading dots. A level of 0 renders "from app.core import run", 1
// renders "from .core ...", and a level of 3 with no module renders "from ... import x". The
// parameters come in a different order from the From fields (name, module, level), so the
// arguments are reordered here.
LocatedImport from_import(uint32_t level, std::optional<std::string> module, std::string name,
                          uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::From{std::move(name), std::move(module), level}},
          {line, column}};
}

// pkg/m00.py, pkg/m01.py, ...
std::vector<path> numbered_paths(std::size_t count) {
  // Indices below 10 get a leading zero, so 3 gives pkg/m03.py and 12 gives pkg/m12.py. Names
  // therefore have two digits for counts up to 100.
  std::vector<path> paths;
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back(path("pkg") / ((i < 10 ? "m0" : "m") + std::to_string(i) + ".py"));
  }
  return paths;
}

// Gives the expected body of a list section: each path indented two spaces on its own line, the
// form the renderers use for list entries.
std::string numbered_lines(std::size_t count) {
  std::string text;
  for (const path& p : numbered_paths(count)) text += "  " + p.string() + "\n";
  return text;
}

// The counts are right-aligned to end at the 26th column ("Tests" plus 20 spaces plus "4"). The
// level-2 from_import renders as "..missing". The details section repeats its count and puts the
// explanation line before the entries and the --debug hint after them.
TEST(GraphSummary, CountsThenUnresolvedImportDetails) {
  const StoredSummary summary{
      .python_files = 12, .modules = 11, .import_edges = 30, .tests = 4, .unresolved_imports = 2};
  const std::vector<UnresolvedImport> unresolved = {
      {path("app/main.py"), import_of("requests", 3, 8)},
      {path("app/util.py"), from_import(2, "missing", "thing", 10, 22)},
  };
  EXPECT_EQ(render_graph_summary(summary, unresolved, false),
            "Repository graph\n"
            "\n"
            "Python files            12\n"
            "Modules                 11\n"
            "Import edges            30\n"
            "Tests                    4\n"
            "Unresolved imports       2\n"
            "\n"
            "Unresolved import details (2)\n"
            "  No repository-local module matched; external packages are not resolved.\n"
            "  app/main.py:3:8  import requests\n"
            "  app/util.py:10:22  from ..missing import thing\n"
            "  Use --debug (optionally --focus <file>) to inspect resolution attempts.\n");
}

// With no unresolved imports, the output stops after the counts, with no details section. A count
// wider than the column is never cut short: "Python files" keeps a gap and 1234567 runs past the
// 26th column.
TEST(GraphSummary, WithoutUnresolvedImportsIsSixLinesAndWideCountsStayWhole) {
  const StoredSummary summary{.python_files = 1234567,
                              .modules = 123456,
                              .import_edges = 0,
                              .tests = 99999,
                              .unresolved_imports = 0};
  EXPECT_EQ(render_graph_summary(summary, {}, false),
            "Repository graph\n"
            "\n"
            "Python files        1234567\n"
            "Modules             123456\n"
            "Import edges             0\n"
            "Tests                99999\n"
            "Unresolved imports       0\n");
}

// The cut rule on each list that has it: 25 entries all shown, 26 shown
// as 25 and a cut line, and everything with --all.
struct CutCase {
  // The length of the list given to the renderer.
  std::size_t entries;
  // The value passed as the renderer's `all` flag.
  bool all;
  // How many entries the renderer is expected to print before any cut line.
  std::size_t shown;
};
// The rows cover exactly SHOWN_ENTRIES, one entry over it, the --all override of that same case,
// and a long list. For example, 60 entries without --all show 25, followed by "... 35 more".
const CutCase CUT_CASES[] = {{25, false, 25}, {26, false, 25}, {26, true, 26}, {60, false, 25}};

// Returns nothing when every entry is shown. Otherwise it counts the hidden ones: 26 entries with
// 25 shown give "  ... 1 more (use --all to show everything)\n".
std::string cut_line(std::size_t entries, std::size_t shown) {
  if (shown == entries) return "";
  return "  ... " + std::to_string(entries - shown) + " more (use --all to show everything)\n";
}

TEST(CutRule, UnresolvedImportDetails) {
  for (const CutCase& row : CUT_CASES) {
    std::vector<UnresolvedImport> unresolved;
    std::string expected_entries;
    for (const path& p : numbered_paths(row.entries)) {
      unresolved.push_back({p, import_of("ext", 1, 1)});
      // After the push, size() is the 1-based position of the new entry, so the entry is expected
      // only while that position is at most `shown`.
      if (unresolved.size() <= row.shown)
        expected_entries += "  " + p.string() + ":1:1  import ext\n";
    }
    // A default summary is passed and only the tail is checked, because just the details list is
    // under test. The cut line must sit between the last entry and the --debug hint.
    const std::string text = render_graph_summary({}, unresolved, row.all);
    const std::string expected_tail =
        "  No repository-local module matched; external packages are not resolved.\n" +
        expected_entries + cut_line(row.entries, row.shown) +
        "  Use --debug (optionally --focus <file>) to inspect resolution attempts.\n";
    EXPECT_TRUE(text.ends_with(expected_tail)) << row.entries << " " << row.all << "\n" << text;
  }
}

// The directly affected list is cut on its own. The empty transitively affected section still
// follows it in full, with "(none)".
TEST(CutRule, ImpactSectionsCutEachListAlone) {
  for (const CutCase& row : CUT_CASES) {
    ImpactResult impact;
    impact.changed = {path("a.py")};
    impact.directly_affected = numbered_paths(row.entries);
    const std::string text = render_impact_report(impact, row.all);
    const std::string expected_section =
        "\nDirectly affected modules (" + std::to_string(row.entries) + ")\n" +
        numbered_lines(row.shown) + cut_line(row.entries, row.shown) +
        "\nTransitively affected modules (0)\n  (none)\n";
    EXPECT_NE(text.find(expected_section), std::string::npos)
        << row.entries << " " << row.all << "\n"
        << text;
  }
}

// All three inspection lists get the same entry count, so the same cut line follows each of them.
// With no focus the Focus section is absent, and with no source roots only that title appears.
TEST(CutRule, InspectionModulesEdgesAndTraces) {
  for (const CutCase& row : CUT_CASES) {
    GraphInspectionResult inspection;
    std::string modules;
    std::string edges;
    std::string traces;
    for (const path& p : numbered_paths(row.entries)) {
      // The two flags select the kind label: false and false render "source". The next test shows
      // the other three combinations.
      inspection.modules.push_back({p, "m", {}, {}, false, false});
      inspection.edges.push_back({p, path("b.py"), {}});
      inspection.traces.push_back({p, import_of("x", 1, 1), ResolutionStatus::Unresolved, {}, {}});
      // Every entry still goes into the inspection. Only the first `shown` entries reach the
      // expected text.
      if (inspection.modules.size() > row.shown) continue;
      modules += "  " + p.string() + " -> m [source; 0 dependencies; 0 dependents]\n";
      edges += "  " + p.string() + " -> b.py\n";
      traces += "  " + p.string() +
                ":1:1  import x [unresolved]\n    candidates: (none)\n    matches: (none)\n";
    }
    const std::string cut = cut_line(row.entries, row.shown);
    const std::string count = std::to_string(row.entries);
    EXPECT_EQ(render_graph_inspection(inspection, row.all),
              "\nGraph inspection\n\nSource roots (0)\n\nModule mappings (" + count + ")\n" +
                  modules + cut + "\nResolved import edges (" + count + ")\n" + edges + cut +
                  "\nImport resolution trace (" + count + ")\n" + traces + cut)
        << row.entries << " " << row.all;
  }
}

// Thirty entries exceed SHOWN_ENTRIES, yet the plan's changed files, the tests list and the why
// path all print every entry. These renderers take no `all` flag.
TEST(CutRule, PlanTestsAndWhyAreNeverCut) {
  ImpactResult impact;
  impact.changed = numbered_paths(30);
  impact.affected_tests = numbered_paths(30);
  // The mode is None, yet the plan report still lists the impact's changed files.
  PlanResult plan{
      .impact = impact, .steps = {}, .selected_tests = {}, .mode = ValidationMode::None};
  EXPECT_NE(render_plan_report(plan).find("\nChanged files (30)\n" + numbered_lines(30) + "\n"),
            std::string::npos);

  std::string listed;
  for (const path& p : numbered_paths(30)) listed += p.string() + "\n";
  // The tests report writes one bare path per line, with no indentation and no header, so its
  // output can be used as a list of targets.
  EXPECT_EQ(render_tests_report(impact).standard_output, listed);

  DependencyExplanation explanation;
  explanation.path = numbered_paths(30);
  for (std::size_t i = 0; i + 1 < 30; ++i) {
    explanation.steps.push_back({explanation.path[i], explanation.path[i + 1], {}});
  }
  const std::string why = render_why_path(explanation);
  // The count is one line for the starting file plus one "  -> " line for each of the 29 steps.
  // Steps without imports add no via lines.
  EXPECT_EQ(std::count(why.begin(), why.end(), '\n'), 30);
  EXPECT_TRUE(why.ends_with("  -> pkg/m29.py\n"));
}

// Covers each module kind, each resolution status and every section. An empty source root renders
// as ".". The dependency and dependent counts are the sizes of the two lists. A resolved trace
// prints one "matched" line per match, the others print "matches: (none)", and an invalid relative
// import adds a reason line.
TEST(GraphInspection, EveryKindStatusAndSection) {
  GraphInspectionResult inspection;
  inspection.focus = path("src/app/core.py");
  inspection.source_roots = {path(), path("src")};
  inspection.modules = {
      {path("src/app/__init__.py"), "app", {}, {path("src/app/core.py")}, true, false},
      {path("src/app/core.py"), "app.core", {path("src/app/__init__.py")}, {}, false, false},
      {path("tests/__init__.py"), "tests", {}, {}, true, true},
      {path("tests/test_core.py"),
       "tests.test_core",
       {path("src/app/__init__.py"), path("src/app/core.py")},
       {},
       false,
       true},
  };
  inspection.edges = {
      {path("tests/test_core.py"),
       path("src/app/core.py"),
       {import_of("app.core", 1, 8), from_import(0, "app.core", "run", 2, 22)}},
  };
  inspection.traces = {
      {path("tests/test_core.py"),
       from_import(0, "app.core", "run", 2, 22),
       ResolutionStatus::Resolved,
       {"app.core.run", "app.core"},
       {{"app.core", path("src/app/core.py")}}},
      {path("tests/test_core.py"),
       import_of("requests", 3, 8),
       ResolutionStatus::Unresolved,
       {"requests"},
       {}},
      {path("src/app/core.py"),
       from_import(3, std::nullopt, "x", 4, 20),
       ResolutionStatus::InvalidRelativeImport,
       {},
       {}},
  };
  EXPECT_EQ(render_graph_inspection(inspection, false),
            "\nGraph inspection\n"
            "\nFocus\n"
            "  src/app/core.py\n"
            "\nSource roots (2)\n"
            "  .\n"
            "  src\n"
            "\nModule mappings (4)\n"
            "  src/app/__init__.py -> app [package; 0 dependencies; 1 dependents]\n"
            "  src/app/core.py -> app.core [source; 1 dependencies; 0 dependents]\n"
            "  tests/__init__.py -> tests [test package; 0 dependencies; 0 dependents]\n"
            "  tests/test_core.py -> tests.test_core [test; 2 dependencies; 0 dependents]\n"
            "\nResolved import edges (1)\n"
            "  tests/test_core.py -> src/app/core.py\n"
            "    via tests/test_core.py:1:8  import app.core\n"
            "    via tests/test_core.py:2:22  from app.core import run\n"
            "\nImport resolution trace (3)\n"
            "  tests/test_core.py:2:22  from app.core import run [resolved]\n"
            "    candidates: app.core.run, app.core\n"
            "    matched app.core -> src/app/core.py\n"
            "  tests/test_core.py:3:8  import requests [unresolved]\n"
            "    candidates: requests\n"
            "    matches: (none)\n"
            "  src/app/core.py:4:20  from ... import x [invalid relative import]\n"
            "    candidates: (none)\n"
            "    matches: (none)\n"
            "    reason: relative import ascends above the importer package\n");
}

// A default inspection has no Focus section. Empty lists write only their titles, without the
// "(none)" line the impact and plan reports use.
TEST(GraphInspection, EmptySectionsWriteOnlyTheirTitles) {
  EXPECT_EQ(render_graph_inspection({}, false),
            "\nGraph inspection\n"
            "\nSource roots (0)\n"
            "\nModule mappings (0)\n"
            "\nResolved import edges (0)\n"
            "\nImport resolution trace (0)\n");
}

// Two changed files: core.py reaches api.py directly and cli.py through
// it; util.py reaches api.py too. orphan.py has no attribution, so no
// causes. tests/test_api.py is directly affected and a test, so it is
// listed only among the tests.
ImpactResult two_change_impact() {
  ImpactResult impact;
  impact.changed = {path("app/core.py"), path("app/util.py")};
  impact.directly_affected = {path("app/api.py"), path("app/orphan.py"), path("tests/test_api.py")};
  impact.transitively_affected = {path("app/cli.py")};
  impact.affected_tests = {path("tests/test_api.py"), path("tests/test_cli.py")};
  // Each attribution maps an affected file to the changed files that reach it. app/orphan.py has
  // none, so it gets no "caused by" line.
  impact.attributions = {
      {path("app/api.py"), {path("app/core.py"), path("app/util.py")}},
      {path("app/cli.py"), {path("app/core.py")}},
      {path("tests/test_api.py"), {path("app/core.py"), path("app/util.py")}},
      {path("tests/test_cli.py"), {path("app/core.py")}},
  };
  return impact;
}

// Directly affected counts 2, not 3, because the test file is kept out of the modules list and its
// summary count. With two changed files, each attributed entry shows its causes joined by ", ".
TEST(ImpactReport, SelectiveWithCausesAndTestsFilteredFromModules) {
  EXPECT_EQ(render_impact_report(two_change_impact(), false),
            "Impact analysis\n"
            "\nChanged (2)\n"
            "  app/core.py\n"
            "  app/util.py\n"
            "\nSummary\n"
            "  Directly affected modules      2\n"
            "  Transitively affected modules  1\n"
            "  Affected tests                  2\n"
            "\nDirectly affected modules (2)\n"
            "  app/api.py\n"
            "    caused by app/core.py, app/util.py\n"
            "  app/orphan.py\n"
            "\nTransitively affected modules (1)\n"
            "  app/cli.py\n"
            "    caused by app/core.py\n"
            "\nAffected tests (2)\n"
            "  tests/test_api.py\n"
            "    caused by app/core.py, app/util.py\n"
            "  tests/test_cli.py\n"
            "    caused by app/core.py\n");
}

// With a single changed file the attribution is not shown, since the cause could only be that
// file. Empty module sections still print their titles with "(none)".
TEST(ImpactReport, OneChangedFileHasNoCausesAndEmptySectionsSayNone) {
  ImpactResult impact;
  impact.changed = {path("app/core.py")};
  impact.affected_tests = {path("tests/test_core.py")};
  impact.attributions = {{path("tests/test_core.py"), {path("app/core.py")}}};
  EXPECT_EQ(render_impact_report(impact, false),
            "Impact analysis\n"
            "\nChanged (1)\n"
            "  app/core.py\n"
            "\nSummary\n"
            "  Directly affected modules      0\n"
            "  Transitively affected modules  0\n"
            "  Affected tests                  1\n"
            "\nDirectly affected modules (0)\n"
            "  (none)\n"
            "\nTransitively affected modules (0)\n"
            "  (none)\n"
            "\nAffected tests (1)\n"
            "  tests/test_core.py\n");

  // Even a default impact lists its empty changed set with "(none)".
  EXPECT_TRUE(
      render_impact_report({}, false).starts_with("Impact analysis\n\nChanged (0)\n  (none)\n"));
}

// Any configuration path switches the report to full validation. The notice comes first, the
// changed list is titled "Changed Python files", module counts read "unavailable", the module
// sections are dropped, and tests are listed without causes.
TEST(ImpactReport, ConfigurationChangeAsksForFullValidation) {
  ImpactResult impact = two_change_impact();
  // The configuration paths are joined with ", " in the notice line, in the given order.
  impact.configuration_paths = {{path("pyproject.toml"), path("sub/pyproject.toml")}};
  EXPECT_EQ(render_impact_report(impact, false),
            "Impact analysis\n"
            "\nFull validation required\n"
            "  Repository configuration changed: pyproject.toml, sub/pyproject.toml\n"
            "  Selective module impact is unavailable.\n"
            "  All currently discovered tests are selected.\n"
            "\nChanged Python files (2)\n"
            "  app/core.py\n"
            "  app/util.py\n"
            "\nSummary\n"
            "  Affected modules                unavailable\n"
            "  Affected tests                  2 (all current tests)\n"
            "\nAffected tests (2)\n"
            "  tests/test_api.py\n"
            "  tests/test_cli.py\n");
}

// build_validation_plan makes a selective plan with one pytest step whose targets are the selected
// tests. The module lists again leave out tests/test_api.py, and causes are never printed in this
// report.
TEST(PlanReport, SelectiveListsFilteredModulesAndTargets) {
  const PlanResult plan = analysis::build_validation_plan(two_change_impact());
  EXPECT_EQ(render_plan_report(plan),
            "Validation plan\n"
            "\nMode\n"
            "  selective\n"
            "\nChanged files (2)\n"
            "  app/core.py\n"
            "  app/util.py\n"
            "\nDirectly affected modules (2)\n"
            "  app/api.py\n"
            "  app/orphan.py\n"
            "\nTransitively affected modules (1)\n"
            "  app/cli.py\n"
            "\nSelected pytest files (2)\n"
            "  tests/test_api.py\n"
            "  tests/test_cli.py\n"
            "\nFull validation required\n"
            "  no\n"
            "\nAgent validation steps (1)\n"
            "  Step 1\n"
            "    Kind: pytest\n"
            "    Program: pytest\n"
            "    Targets (2)\n"
            "      tests/test_api.py\n"
            "      tests/test_cli.py\n");
}

// An empty impact yields mode none and no steps. Every section still appears, with "(none)".
TEST(PlanReport, NothingToRun) {
  const PlanResult plan = analysis::build_validation_plan({});
  EXPECT_EQ(render_plan_report(plan),
            "Validation plan\n"
            "\nMode\n"
            "  none\n"
            "\nChanged files (0)\n"
            "  (none)\n"
            "\nDirectly affected modules (0)\n"
            "  (none)\n"
            "\nTransitively affected modules (0)\n"
            "  (none)\n"
            "\nSelected pytest files (0)\n"
            "  (none)\n"
            "\nFull validation required\n"
            "  no\n"
            "\nAgent validation steps (0)\n"
            "  (none)\n");
}

// A configuration change gives mode full, adds the reason and the configuration paths, and leaves
// the single step without explicit targets. The affected test is still listed under selected
// files.
TEST(PlanReport, FullValidationRunsWholeDiscovery) {
  ImpactResult impact;
  impact.configuration_paths = {{path("pyproject.toml")}};
  impact.affected_tests = {path("tests/test_a.py")};
  const PlanResult plan = analysis::build_validation_plan(impact);
  EXPECT_EQ(render_plan_report(plan),
            "Validation plan\n"
            "\nMode\n"
            "  full\n"
            "\nChanged files (0)\n"
            "  (none)\n"
            "\nDirectly affected modules (0)\n"
            "  (none)\n"
            "\nTransitively affected modules (0)\n"
            "  (none)\n"
            "\nSelected pytest files (1)\n"
            "  tests/test_a.py\n"
            "\nFull validation required\n"
            "  yes\n"
            "  Reason: configuration_changed\n"
            "  Configuration paths (1)\n"
            "    pyproject.toml\n"
            "\nAgent validation steps (1)\n"
            "  Step 1\n"
            "    Kind: pytest\n"
            "    Program: pytest\n"
            "    Targets: full pytest discovery (no explicit targets)\n");
}

// The warning goes to standard_error only when configuration paths are set, and it lists them
// joined with ", ". Standard output is the same in both cases.
TEST(TestsReport, PathsOnStandardOutputAndWarningOnlyForConfigurationChanges) {
  ImpactResult impact;
  impact.affected_tests = {path("tests/test_a.py"), path("tests/sub/test_b.py")};
  TestsReportText text = render_tests_report(impact);
  EXPECT_EQ(text.standard_output, "tests/test_a.py\ntests/sub/test_b.py\n");
  EXPECT_EQ(text.standard_error, "");

  impact.configuration_paths = {{path("pyproject.toml"), path("b/pyproject.toml")}};
  text = render_tests_report(impact);
  EXPECT_EQ(text.standard_output, "tests/test_a.py\ntests/sub/test_b.py\n");
  EXPECT_EQ(text.standard_error,
            "warning: full validation required because repository configuration changed: "
            "pyproject.toml, b/pyproject.toml; selecting all currently discovered tests\n");

  // With no tests and no configuration change, both streams are empty, without even a newline.
  text = render_tests_report({});
  EXPECT_EQ(text.standard_output, "");
  EXPECT_EQ(text.standard_error, "");
}

// The path runs from the affected file to the changed one. Each step prints "  -> target" and then
// one "     via" line per import, located in the step's importing file.
TEST(WhyPath, EachLinkWithTheImportsBehindIt) {
  DependencyExplanation explanation;
  explanation.changed = path("app/core.py");
  explanation.affected = path("tests/test_cli.py");
  explanation.path = {path("tests/test_cli.py"), path("app/cli.py"), path("app/core.py")};
  explanation.steps = {
      {path("tests/test_cli.py"), path("app/cli.py"), {import_of("app.cli", 1, 8)}},
      {path("app/cli.py"),
       path("app/core.py"),
       {from_import(1, "core", "run", 2, 19), from_import(1, "core", "stop", 2, 24)}},
  };
  EXPECT_EQ(render_why_path(explanation),
            "tests/test_cli.py\n"
            "  -> app/cli.py\n"
            "     via tests/test_cli.py:1:8  import app.cli\n"
            "  -> app/core.py\n"
            "     via app/cli.py:2:19  from .core import run\n"
            "     via app/cli.py:2:24  from .core import stop\n");
}

// A path of one file is just that file. An empty path with no steps renders as the empty string.
TEST(WhyPath, OneFileIsOneLineAndNoPathIsNothing) {
  DependencyExplanation explanation;
  explanation.path = {path("app/core.py")};
  EXPECT_EQ(render_why_path(explanation), "app/core.py\n");
  EXPECT_EQ(render_why_path({}), "");
}

// Names and paths from the repository may hold control characters; each
// place that shows one escapes it, and our own line ends stay.
TEST(RepositoryTexts, ControlCharactersAreEscapedWhereverTheyAreShown) {
  // Contains an escape character and a tab. Printable text such as "[31m" is left as it is, and
  // only the control characters become \xNN.
  const path odd = path("p\x1b[31m") / "m\t.py";

  GraphInspectionResult inspection;
  inspection.focus = odd;
  // The two-byte UTF-8 sequence is expected as a single \x9b escape, so the renderer escapes the
  // C1 control character rather than each byte.
  inspection.source_roots = {path("src\xc2\x9b")};
  inspection.modules = {{odd, "p\x1b[31m.m\x7f", {}, {}, false, false}};
  // A newline inside a path or module name is escaped as \x0a, so the only real line ends are the
  // renderer's own.
  inspection.edges = {{odd, path("c\n.py"), {import_of("c\n", 1, 8)}}};
  inspection.traces = {{odd,
                        from_import(1, "x\x1b", "y\x01", 2, 9),
                        ResolutionStatus::Resolved,
                        {"p\x1b.x\x1b"},
                        {{"p\x1b.x\x1b", path("x\x1b.py")}}}};
  // Escaping applies to the focus, source roots, module names, edge ends, import text, candidates
  // and matched paths alike.
  EXPECT_EQ(render_graph_inspection(inspection, false),
            "\nGraph inspection\n"
            "\nFocus\n  p\\x1b[31m/m\\x09.py\n"
            "\nSource roots (1)\n  src\\x9b\n"
            "\nModule mappings (1)\n"
            "  p\\x1b[31m/m\\x09.py -> p\\x1b[31m.m\\x7f [source; 0 dependencies; 0 dependents]\n"
            "\nResolved import edges (1)\n"
            "  p\\x1b[31m/m\\x09.py -> c\\x0a.py\n"
            "    via p\\x1b[31m/m\\x09.py:1:8  import c\\x0a\n"
            "\nImport resolution trace (1)\n"
            "  p\\x1b[31m/m\\x09.py:2:9  from .x\\x1b import y\\x01 [resolved]\n"
            "    candidates: p\\x1b.x\\x1b\n"
            "    matched p\\x1b.x\\x1b -> x\\x1b.py\n");

  const std::vector<UnresolvedImport> unresolved = {{odd, import_of("r\x1b", 3, 8)}};
  // The unresolved import details in the summary escape the importer path and the module text too.
  EXPECT_TRUE(render_graph_summary({}, unresolved, false)
                  .ends_with("  p\\x1b[31m/m\\x09.py:3:8  import r\\x1b\n"
                             "  Use --debug (optionally --focus <file>) to inspect resolution "
                             "attempts.\n"));

  ImpactResult impact;
  impact.configuration_paths = {{path("conf\x1b/pyproject.toml")}};
  impact.affected_tests = {odd};
  // The tests report escapes both its path list and the configuration paths in its warning.
  const TestsReportText tests = render_tests_report(impact);
  EXPECT_EQ(tests.standard_output, "p\\x1b[31m/m\\x09.py\n");
  EXPECT_EQ(tests.standard_error,
            "warning: full validation required because repository configuration changed: "
            "conf\\x1b/pyproject.toml; selecting all currently discovered tests\n");

  PlanResult plan;
  plan.mode = ValidationMode::Selective;
  plan.selected_tests = {odd};
  // The program name of a step is escaped as well as its targets.
  plan.steps = {PlanStep{"py\x1btest", {odd}}};
  const std::string report = render_plan_report(plan);
  EXPECT_NE(report.find("\nSelected pytest files (1)\n  p\\x1b[31m/m\\x09.py\n"), std::string::npos)
      << report;
  EXPECT_TRUE(
      report.ends_with("    Program: py\\x1btest\n"
                       "    Targets (1)\n"
                       "      p\\x1b[31m/m\\x09.py\n"))
      << report;
}

// Paths are compared by component, so "a//x.py" excludes "a/x.py". An excluded path that is not in
// the list, such as zzz.py, has no effect.
TEST(PathsOutsideSet, KeepsOrderAndComparesComponents) {
  const std::vector<path> paths = {path("b.py"), path("a/x.py"), path("a/y.py"), path("c.py")};
  const std::vector<path> excluded = {path("c.py"), path("a//x.py"), path("zzz.py")};
  const std::vector<const path*> kept = paths_outside_set(paths, excluded);
  ASSERT_EQ(kept.size(), 2u);
  // The result points into `paths` itself: the address check proves that nothing is copied, so the
  // pointers are only usable while `paths` lives.
  EXPECT_EQ(kept[0], &paths[0]);
  EXPECT_EQ(kept[1], &paths[2]);
  EXPECT_TRUE(paths_outside_set({}, excluded).empty());
  EXPECT_EQ(paths_outside_set(paths, {}).size(), paths.size());
}

}  // namespace
}  // namespace kelvon::cli
