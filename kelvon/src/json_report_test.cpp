/*
 * Checks each serialize report function against the exact text it must produce, byte for byte,
 * then parses that text with simdjson to confirm a strict reader accepts it. Fixtures are built
 * directly from the analysis types. plain_import and from_import make located imports, while
 * selective_impact and configuration_impact give the two kinds of impact on which the impact, plan
 * and tests documents are compared. The expected documents are raw string literals, so their
 * two-space indentation and final line feed are part of what is checked. The last test sends path
 * texts with special bytes through the why report to check escaping, both as written and as read
 * back.
 */
#include "json_report.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvon::cli {
namespace {

namespace fs = std::filesystem;
using analysis::DependencyEdge;
using analysis::DependencyExplanation;
using analysis::GraphInspectionResult;
using analysis::ImpactResult;
using analysis::PlanResult;
using analysis::ResolutionStatus;
using analysis::UnresolvedImport;
using analysis::ValidationMode;
using index::LocatedImport;
using python::StaticImport;

// Builds a LocatedImport for a plain import statement; line and column become the location written
// beside it.
LocatedImport plain_import(std::string module, uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::Import{std::move(module)}}, {line, column}};
}

// Arguments come in module, name order, but the From record is built name first. A nullopt module
// is written as null, as for a relative import without a module.
LocatedImport from_import(std::optional<std::string> module, std::string name, uint32_t level,
                          uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::From{std::move(name), std::move(module), level}},
          {line, column}};
}

// The documents are an interface for programs, so each one must also be
// JSON that a strict parser (which checks UTF-8 too) accepts.
void expect_valid_json(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  const simdjson::error_code error = parser.parse(text).get(element);
  // The error message and the whole text are printed on failure, so the offending part of the
  // document can be seen in context.
  EXPECT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error) << "\n" << text;
}

void expect_document(const std::expected<std::string, std::string>& result,
                     std::string_view expected) {
  // ASSERT stops the test on an error result, so the comparison below never dereferences a missing
  // value.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, expected);
  // Runs even when the text comparison fails, since EXPECT_EQ does not stop the test, so both
  // faults can be reported at once.
  expect_valid_json(*result);
}

// Non-zero counts make each summary member visible in the graph documents; unresolved_imports is 2
// to match the two details in the first graph test.
const index::StoredSummary kSummary{
    .python_files = 4, .modules = 4, .import_edges = 2, .tests = 1, .unresolved_imports = 2};

TEST(JsonReport, GraphWithoutDebugHasNoInspection) {
  // The second import is relative with no module, so its import object shows module null and level
  // 1. With a null inspection pointer the document ends after the details.
  const std::vector<UnresolvedImport> unresolved = {
      {"src/pkg/a.py", plain_import("requests", 3, 8)},
      {"src/pkg/b.py", from_import(std::nullopt, "missing", 1, 1, 15)},
  };
  expect_document(serialize_graph_report(kSummary, unresolved, nullptr), R"json({
  "schema_version": 1,
  "python_files": 4,
  "modules": 4,
  "import_edges": 2,
  "tests": 1,
  "unresolved_imports": 2,
  "unresolved_import_details": [
    {
      "importer": "src/pkg/a.py",
      "line": 3,
      "column": 8,
      "import": {
        "kind": "import",
        "module": "requests"
      }
    },
    {
      "importer": "src/pkg/b.py",
      "line": 1,
      "column": 15,
      "import": {
        "kind": "from",
        "module": null,
        "name": "missing",
        "level": 1
      }
    }
  ]
}
)json");
}

TEST(JsonReport, GraphWithInspection) {
  // One located import serves both the edge and the first trace, so the same position and import
  // object must appear in both places.
  const LocatedImport helper = from_import("pkg.b", "helper", 0, 2, 19);
  GraphInspectionResult inspection;
  inspection.focus = "src/pkg/a.py";
  // The empty root must come out as "." in source_roots.
  inspection.source_roots = {"", "src"};
  inspection.modules = {
      {.path = "src/pkg/a.py",
       .module = "pkg.a",
       .dependencies = {"src/pkg/b.py"},
       .dependents = {"tests/test_a.py"},
       .is_package = false,
       .is_test = false},
      {.path = "tests/test_a.py",
       .module = "tests.test_a",
       .dependencies = {"src/pkg/a.py"},
       .dependents = {},
       .is_package = false,
       .is_test = true},
  };
  inspection.edges = {{"src/pkg/a.py", "src/pkg/b.py", {helper}}};
  // One trace per resolution status, so each of the three status texts appears in the output.
  inspection.traces = {
      {.importer = "src/pkg/a.py",
       .import = helper,
       .status = ResolutionStatus::Resolved,
       .candidate_modules = {"pkg.b", "pkg.b.helper"},
       .resolved_modules = {{"pkg.b", "src/pkg/b.py"}}},
      {.importer = "src/pkg/a.py",
       .import = plain_import("requests", 3, 8),
       .status = ResolutionStatus::Unresolved,
       .candidate_modules = {"requests"},
       .resolved_modules = {}},
      {.importer = "src/pkg/a.py",
       .import = from_import(std::nullopt, "x", 3, 4, 22),
       .status = ResolutionStatus::InvalidRelativeImport,
       .candidate_modules = {},
       .resolved_modules = {}},
  };
  // No unresolved imports are passed, so unresolved_import_details is [] while the summary still
  // reports 2: the two are written independently.
  expect_document(serialize_graph_report(kSummary, {}, &inspection), R"json({
  "schema_version": 1,
  "python_files": 4,
  "modules": 4,
  "import_edges": 2,
  "tests": 1,
  "unresolved_imports": 2,
  "unresolved_import_details": [],
  "inspection": {
    "focus": "src/pkg/a.py",
    "source_roots": [
      ".",
      "src"
    ],
    "modules": [
      {
        "path": "src/pkg/a.py",
        "module": "pkg.a",
        "is_package": false,
        "is_test": false,
        "dependencies": [
          "src/pkg/b.py"
        ],
        "dependents": [
          "tests/test_a.py"
        ]
      },
      {
        "path": "tests/test_a.py",
        "module": "tests.test_a",
        "is_package": false,
        "is_test": true,
        "dependencies": [
          "src/pkg/a.py"
        ],
        "dependents": []
      }
    ],
    "edges": [
      {
        "dependent": "src/pkg/a.py",
        "dependency": "src/pkg/b.py",
        "imports": [
          {
            "line": 2,
            "column": 19,
            "import": {
              "kind": "from",
              "module": "pkg.b",
              "name": "helper",
              "level": 0
            }
          }
        ]
      }
    ],
    "resolution_traces": [
      {
        "importer": "src/pkg/a.py",
        "line": 2,
        "column": 19,
        "import": {
          "kind": "from",
          "module": "pkg.b",
          "name": "helper",
          "level": 0
        },
        "status": "resolved",
        "candidate_modules": [
          "pkg.b",
          "pkg.b.helper"
        ],
        "resolved_modules": [
          {
            "module": "pkg.b",
            "path": "src/pkg/b.py"
          }
        ]
      },
      {
        "importer": "src/pkg/a.py",
        "line": 3,
        "column": 8,
        "import": {
          "kind": "import",
          "module": "requests"
        },
        "status": "unresolved",
        "candidate_modules": [
          "requests"
        ],
        "resolved_modules": []
      },
      {
        "importer": "src/pkg/a.py",
        "line": 4,
        "column": 22,
        "import": {
          "kind": "from",
          "module": null,
          "name": "x",
          "level": 3
        },
        "status": "invalid_relative_import",
        "candidate_modules": [],
        "resolved_modules": []
      }
    ]
  }
}
)json");
}

TEST(JsonReport, GraphWithDebugAndNoFocusWritesNullFocus) {
  GraphInspectionResult inspection;
  // A default summary gives all-zero counts; focus is left unset, so it is written as null, and
  // the empty module, edge and trace lists become [].
  inspection.source_roots = {""};
  expect_document(serialize_graph_report({}, {}, &inspection), R"json({
  "schema_version": 1,
  "python_files": 0,
  "modules": 0,
  "import_edges": 0,
  "tests": 0,
  "unresolved_imports": 0,
  "unresolved_import_details": [],
  "inspection": {
    "focus": null,
    "source_roots": [
      "."
    ],
    "modules": [],
    "edges": [],
    "resolution_traces": []
  }
}
)json");
}

// Two changed files; tests/test_b.py imports one of them directly, so it is
// both directly affected and an affected test.
ImpactResult selective_impact() {
  ImpactResult impact;
  impact.changed = {"src/pkg/b.py", "src/pkg/c.py"};
  impact.directly_affected = {"src/pkg/a.py", "tests/test_b.py"};
  impact.transitively_affected = {"tests/test_a.py"};
  impact.affected_tests = {"tests/test_a.py", "tests/test_b.py"};
  // src/pkg/a.py is attributed but is not a test, which lets the tests report show that it drops
  // records for non-test files.
  impact.attributions = {
      {"src/pkg/a.py", {"src/pkg/b.py", "src/pkg/c.py"}},
      {"tests/test_a.py", {"src/pkg/b.py", "src/pkg/c.py"}},
      {"tests/test_b.py", {"src/pkg/c.py"}},
  };
  return impact;
}

// After a change of pyproject.toml: every test, no attributions.
ImpactResult configuration_impact() {
  ImpactResult impact;
  impact.changed = {"src/pkg/b.py"};
  impact.affected_tests = {"tests/test_a.py", "tests/test_b.py"};
  // Setting configuration_paths is what makes full_validation appear and test_attributions return
  // nothing; the directly and transitively affected lists stay empty.
  impact.configuration_paths = std::vector<fs::path>{"pyproject.toml"};
  return impact;
}

TEST(JsonReport, ImpactWithoutConfigurationChangeHasNoFullValidation) {
  // With no configuration paths there is no full_validation member, and attributions follows
  // affected_tests directly, one record per entry of impact.attributions.
  expect_document(serialize_impact_report(selective_impact()), R"json({
  "schema_version": 1,
  "changed": [
    "src/pkg/b.py",
    "src/pkg/c.py"
  ],
  "directly_affected": [
    "src/pkg/a.py",
    "tests/test_b.py"
  ],
  "transitively_affected": [
    "tests/test_a.py"
  ],
  "affected_tests": [
    "tests/test_a.py",
    "tests/test_b.py"
  ],
  "attributions": [
    {
      "affected": "src/pkg/a.py",
      "caused_by": [
        "src/pkg/b.py",
        "src/pkg/c.py"
      ]
    },
    {
      "affected": "tests/test_a.py",
      "caused_by": [
        "src/pkg/b.py",
        "src/pkg/c.py"
      ]
    },
    {
      "affected": "tests/test_b.py",
      "caused_by": [
        "src/pkg/c.py"
      ]
    }
  ]
}
)json");
}

TEST(JsonReport, ImpactAfterConfigurationChangeHasFullValidation) {
  // full_validation sits between affected_tests and attributions; attributions is still written,
  // as [], because the impact holds none.
  expect_document(serialize_impact_report(configuration_impact()), R"json({
  "schema_version": 1,
  "changed": [
    "src/pkg/b.py"
  ],
  "directly_affected": [],
  "transitively_affected": [],
  "affected_tests": [
    "tests/test_a.py",
    "tests/test_b.py"
  ],
  "full_validation": {
    "required": true,
    "reason": "configuration_changed",
    "configuration_paths": [
      "pyproject.toml"
    ]
  },
  "attributions": []
}
)json");
}

// The plan writes the impact's affected tests; the tests it selects show
// only as the step's arguments, so they are made to differ here.
TEST(JsonReport, PlanSelective) {
  PlanResult plan;
  plan.impact = selective_impact();
  // Keeps only the first attribution, so the output shows the plan writing impact.attributions
  // exactly as they stand.
  plan.impact.attributions.resize(1);
  // selected_tests is not written at all; the selection shows only through the step's args, which
  // differ from affected_tests here.
  plan.selected_tests = {"tests/test_b.py"};
  plan.steps = {{"pytest", {"tests/test_b.py"}}};
  plan.mode = ValidationMode::Selective;
  expect_document(serialize_plan_report(plan), R"json({
  "schema_version": 1,
  "changed": [
    "src/pkg/b.py",
    "src/pkg/c.py"
  ],
  "directly_affected": [
    "src/pkg/a.py",
    "tests/test_b.py"
  ],
  "transitively_affected": [
    "tests/test_a.py"
  ],
  "affected_tests": [
    "tests/test_a.py",
    "tests/test_b.py"
  ],
  "validation": {
    "mode": "selective",
    "steps": [
      {
        "kind": "pytest",
        "program": "pytest",
        "args": [
          "tests/test_b.py"
        ]
      }
    ]
  },
  "attributions": [
    {
      "affected": "src/pkg/a.py",
      "caused_by": [
        "src/pkg/b.py",
        "src/pkg/c.py"
      ]
    }
  ]
}
)json");
}

TEST(JsonReport, PlanFullAfterConfigurationChange) {
  // The plan comes from build_validation_plan, so the expected text also pins that a configuration
  // change gives mode full with one pytest step and no arguments.
  expect_document(serialize_plan_report(analysis::build_validation_plan(configuration_impact())),
                  R"json({
  "schema_version": 1,
  "changed": [
    "src/pkg/b.py"
  ],
  "directly_affected": [],
  "transitively_affected": [],
  "affected_tests": [
    "tests/test_a.py",
    "tests/test_b.py"
  ],
  "validation": {
    "mode": "full",
    "steps": [
      {
        "kind": "pytest",
        "program": "pytest",
        "args": []
      }
    ]
  },
  "full_validation": {
    "required": true,
    "reason": "configuration_changed",
    "configuration_paths": [
      "pyproject.toml"
    ]
  },
  "attributions": []
}
)json");
}

TEST(JsonReport, PlanWithNothingToRun) {
  // A default impact yields mode none with no steps; with configuration_paths unset there is no
  // full_validation member.
  expect_document(serialize_plan_report(analysis::build_validation_plan({})), R"json({
  "schema_version": 1,
  "changed": [],
  "directly_affected": [],
  "transitively_affected": [],
  "affected_tests": [],
  "validation": {
    "mode": "none",
    "steps": []
  },
  "attributions": []
}
)json");
}

// One attribution per affected test, in the tests' order, and only for
// tests: a test the impact did not attribute still gets "caused_by": [].
TEST(JsonReport, TestsAttributeEveryAffectedTest) {
  ImpactResult impact = selective_impact();
  // Adds a test that impact.attributions does not mention, so its record must come out with an
  // empty caused_by.
  impact.affected_tests.push_back("tests/test_c.py");
  expect_document(serialize_tests_report(impact), R"json({
  "schema_version": 1,
  "changed": [
    "src/pkg/b.py",
    "src/pkg/c.py"
  ],
  "affected_tests": [
    "tests/test_a.py",
    "tests/test_b.py",
    "tests/test_c.py"
  ],
  "attributions": [
    {
      "affected": "tests/test_a.py",
      "caused_by": [
        "src/pkg/b.py",
        "src/pkg/c.py"
      ]
    },
    {
      "affected": "tests/test_b.py",
      "caused_by": [
        "src/pkg/c.py"
      ]
    },
    {
      "affected": "tests/test_c.py",
      "caused_by": []
    }
  ]
}
)json");
}

// Even with attributions in the impact, a configuration change leaves the
// tests' attributions empty: every test runs because of it.
TEST(JsonReport, TestsAfterConfigurationChangeHaveNoAttributions) {
  ImpactResult impact = configuration_impact();
  // Without the configuration change this record would be written; here it must be dropped.
  impact.attributions = {{"tests/test_a.py", {"src/pkg/b.py"}}};
  expect_document(serialize_tests_report(impact), R"json({
  "schema_version": 1,
  "changed": [
    "src/pkg/b.py"
  ],
  "affected_tests": [
    "tests/test_a.py",
    "tests/test_b.py"
  ],
  "full_validation": {
    "required": true,
    "reason": "configuration_changed",
    "configuration_paths": [
      "pyproject.toml"
    ]
  },
  "attributions": []
}
)json");
}

TEST(JsonReport, Why) {
  DependencyExplanation explanation;
  explanation.changed = "src/pkg/c.py";
  explanation.affected = "tests/test_a.py";
  explanation.path = {"tests/test_a.py", "src/pkg/a.py", "src/pkg/c.py"};
  // The second step holds two imports of the same file, which must be written in the order given.
  explanation.steps = {
      DependencyEdge{"tests/test_a.py", "src/pkg/a.py", {plain_import("pkg.a", 1, 8)}},
      DependencyEdge{
          "src/pkg/a.py",
          "src/pkg/c.py",
          {from_import(std::nullopt, "c", 1, 2, 15), from_import("c", "thing", 1, 3, 17)}},
  };
  expect_document(serialize_why_report(explanation), R"json({
  "schema_version": 1,
  "changed": "src/pkg/c.py",
  "affected": "tests/test_a.py",
  "path": [
    "tests/test_a.py",
    "src/pkg/a.py",
    "src/pkg/c.py"
  ],
  "steps": [
    {
      "dependent": "tests/test_a.py",
      "dependency": "src/pkg/a.py",
      "imports": [
        {
          "line": 1,
          "column": 8,
          "import": {
            "kind": "import",
            "module": "pkg.a"
          }
        }
      ]
    },
    {
      "dependent": "src/pkg/a.py",
      "dependency": "src/pkg/c.py",
      "imports": [
        {
          "line": 2,
          "column": 15,
          "import": {
            "kind": "from",
            "module": null,
            "name": "c",
            "level": 1
          }
        },
        {
          "line": 3,
          "column": 17,
          "import": {
            "kind": "from",
            "module": "c",
            "name": "thing",
            "level": 1
          }
        }
      ]
    }
  ]
}
)json");
}

TEST(JsonReport, WhyOfAFileItself) {
  // Aggregate initialization in the order changed, affected, path, steps: one path element and no
  // edges.
  DependencyExplanation explanation{"a.py", "a.py", {"a.py"}, {}};
  expect_document(serialize_why_report(explanation), R"json({
  "schema_version": 1,
  "changed": "a.py",
  "affected": "a.py",
  "path": [
    "a.py"
  ],
  "steps": []
}
)json");
}

// A path text as written, and as a JSON reader gives it back.
struct EscapeCase {
  std::string path;
  std::string written;
  std::string read_back;
};

TEST(JsonReport, PathTextsAreEscaped) {
  const std::vector<EscapeCase> cases = {
      {"quote\"back\\slash.py", R"("quote\"back\\slash.py")", "quote\"back\\slash.py"},
      {"\b\t\n\f\r.py", R"("\b\t\n\f\r.py")", "\b\t\n\f\r.py"},
      {"\x01\x0b\x1a\x1f.py", R"("\u0001\u000b\u001a\u001f.py")", "\x01\x0b\x1a\x1f.py"},
      {"del\x7f.py", "\"del\x7f.py\"", "del\x7f.py"},
      {"pkg/caf\xc3\xa9/\xe2\x86\x92\xf0\x9f\x98\x80.py",
       "\"pkg/caf\xc3\xa9/\xe2\x86\x92\xf0\x9f\x98\x80.py\"",
       "pkg/caf\xc3\xa9/\xe2\x86\x92\xf0\x9f\x98\x80.py"},
      {"bad\xff.py", "\"bad\xef\xbf\xbd.py\"", "bad\xef\xbf\xbd.py"},
  };
  for (const EscapeCase& c : cases) {
    // Labels any failure in this iteration with the case's expected written form.
    SCOPED_TRACE(c.written);
    // Only changed varies; the rest of the explanation is fixed so the whole document can be
    // spelled out around c.written.
    const DependencyExplanation explanation{c.path, "b.py", {}, {}};
    const auto text = serialize_why_report(explanation);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "{\n  \"schema_version\": 1,\n  \"changed\": " + c.written +
                         ",\n  \"affected\": \"b.py\",\n  \"path\": [],\n  \"steps\": []\n}\n");
    simdjson::dom::parser parser;
    std::string_view changed;
    // Parses the document again and reads the changed member back, so the decoded text is compared
    // with read_back.
    ASSERT_EQ(parser.parse(*text)["changed"].get(changed), simdjson::SUCCESS);
    EXPECT_EQ(changed, c.read_back);
  }
}

}  // namespace
}  // namespace kelvon::cli
