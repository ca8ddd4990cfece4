// The five commands end to end: the built binary run in small Git
// repositories, its whole standard output, its standard error and its exit
// status compared with what a user or an agent would see.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/git_repo.h"
#include "testing/guarded_fifo.h"
#include "testing/kelvon_binary.h"
#include "testing/temp_tree.h"

namespace kelvon {
namespace {

using testing::Args;
using testing::Finished;
using testing::run_kelvon;
using testing::Sink;
using testing::Spawn;
using testing::TempGitRepo;
using testing::TempTree;

using Files = std::vector<std::pair<std::string_view, std::string_view>>;

// No Git on the search path: a command that asks Git fails to start it.
const std::vector<std::string> WITHOUT_GIT = {"PATH=/nonexistent"};

// One run of the binary and everything it should leave behind. The error text and the status
// default to empty and 0, so a successful case is written as just its arguments and output. A
// brace list that stops early keeps those defaults, as in {{"graph"}, CHAIN_SUMMARY}.
struct Expect {
  Args args;
  std::string out;
  std::string err{};
  int status = 0;
};

// Runs every case in list order from the same working folder with the same extra environment
// entries. It then compares standard output, standard error and status each on its own, so one
// mismatch does not hide another. Later cases run after earlier ones have used the same
// repository, and the cold and warm loops below repeat a whole list after it has run once.
void expect_runs(const std::filesystem::path& cwd, const std::vector<Expect>& cases,
                 const std::vector<std::string>& env = {}) {
  // EXPECT rather than ASSERT: a failing case is reported and the loop still goes on to the next
  // one.
  for (const Expect& c : cases) {
    // env holds NAME=value strings, such as the PATH entry in WITHOUT_GIT.
    const Finished run = run_kelvon(c.args, {.cwd = cwd, .env = env});
    // The printed argument list is attached to each failure, since the three expectations on their
    // own don't say which run broke.
    const std::string context = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, c.out) << context;
    EXPECT_EQ(run.err, c.err) << context;
    EXPECT_EQ(run.status, c.status) << context;
  }
}

// Writes each path with its content in list order and commits nothing. Callers commit afterwards
// for a clean tree, or leave the writes as working-tree changes for --changed to find.
void write_files(const TempGitRepo& repo, const Files& files) {
  for (const auto& [path, content] : files) repo.write(path, content);
}

// core <- service <- api <- test_api, and api imports a package that is not
// in the repository.
const Files CHAIN = {
    {"core.py", "VALUE = 1\n"},
    {"service.py", "import core\n"},
    {"api.py", "import service\nimport requests\n"},
    {"test_api.py", "from api import handler\n"},
};

const std::string CHAIN_SUMMARY =
    "Repository graph\n"
    "\n"
    "Python files             4\n"
    "Modules                  4\n"
    "Import edges             3\n"
    "Tests                    1\n"
    "Unresolved imports       1\n"
    "\n"
    "Unresolved import details (1)\n"
    "  No repository-local module matched; external packages are not resolved.\n"
    "  api.py:2:8  import requests\n"
    "  Use --debug (optionally --focus <file>) to inspect resolution attempts.\n";

// The plan document of a change that touches no indexed Python file.
constexpr const char* EMPTY_PLAN = R"({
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
)";

// graph in its four forms over CHAIN, plus a --focus on a file that does not exist, which must
// print nothing on standard output and exit with status 3.
TEST(EndToEnd, GraphReports) {
  TempGitRepo repo;
  write_files(repo, CHAIN);
  // Committed, so the working tree holds no pending change while graph runs.
  repo.commit("chain");
  // Columns are 1-based and point at the imported name: in "from api import handler" the sixteen
  // characters before handler put it at column 17. A from-import tries both the module and
  // module.name as candidates. --debug without --focus adds all four modules, the three edges and
  // a trace of every import statement, unresolved ones included. With --focus api.py, the JSON
  // keeps only api.py's module entry, the traces of its own two imports, and the edges where it is
  // dependent or dependency.
  expect_runs(
      repo.root(),
      {
          {{"graph"}, CHAIN_SUMMARY},
          {{"graph", "--debug"},
           CHAIN_SUMMARY + "\n"
                           "Graph inspection\n"
                           "\n"
                           "Source roots (1)\n"
                           "  .\n"
                           "\n"
                           "Module mappings (4)\n"
                           "  api.py -> api [source; 1 dependencies; 1 dependents]\n"
                           "  core.py -> core [source; 0 dependencies; 1 dependents]\n"
                           "  service.py -> service [source; 1 dependencies; 1 dependents]\n"
                           "  test_api.py -> test_api [test; 1 dependencies; 0 dependents]\n"
                           "\n"
                           "Resolved import edges (3)\n"
                           "  api.py -> service.py\n"
                           "    via api.py:1:8  import service\n"
                           "  service.py -> core.py\n"
                           "    via service.py:1:8  import core\n"
                           "  test_api.py -> api.py\n"
                           "    via test_api.py:1:17  from api import handler\n"
                           "\n"
                           "Import resolution trace (4)\n"
                           "  api.py:1:8  import service [resolved]\n"
                           "    candidates: service\n"
                           "    matched service -> service.py\n"
                           "  api.py:2:8  import requests [unresolved]\n"
                           "    candidates: requests\n"
                           "    matches: (none)\n"
                           "  service.py:1:8  import core [resolved]\n"
                           "    candidates: core\n"
                           "    matched core -> core.py\n"
                           "  test_api.py:1:17  from api import handler [resolved]\n"
                           "    candidates: api, api.handler\n"
                           "    matched api -> api.py\n"},
          {{"graph", "--json"}, R"({
  "schema_version": 1,
  "python_files": 4,
  "modules": 4,
  "import_edges": 3,
  "tests": 1,
  "unresolved_imports": 1,
  "unresolved_import_details": [
    {
      "importer": "api.py",
      "line": 2,
      "column": 8,
      "import": {
        "kind": "import",
        "module": "requests"
      }
    }
  ]
}
)"},
          // The focus file's own edges and those of its importers.
          {{"graph", "--json", "--debug", "--focus", "api.py"}, R"({
  "schema_version": 1,
  "python_files": 4,
  "modules": 4,
  "import_edges": 3,
  "tests": 1,
  "unresolved_imports": 1,
  "unresolved_import_details": [
    {
      "importer": "api.py",
      "line": 2,
      "column": 8,
      "import": {
        "kind": "import",
        "module": "requests"
      }
    }
  ],
  "inspection": {
    "focus": "api.py",
    "source_roots": [
      "."
    ],
    "modules": [
      {
        "path": "api.py",
        "module": "api",
        "is_package": false,
        "is_test": false,
        "dependencies": [
          "service.py"
        ],
        "dependents": [
          "test_api.py"
        ]
      }
    ],
    "edges": [
      {
        "dependent": "api.py",
        "dependency": "service.py",
        "imports": [
          {
            "line": 1,
            "column": 8,
            "import": {
              "kind": "import",
              "module": "service"
            }
          }
        ]
      },
      {
        "dependent": "test_api.py",
        "dependency": "api.py",
        "imports": [
          {
            "line": 1,
            "column": 17,
            "import": {
              "kind": "from",
              "module": "api",
              "name": "handler",
              "level": 0
            }
          }
        ]
      }
    ],
    "resolution_traces": [
      {
        "importer": "api.py",
        "line": 1,
        "column": 8,
        "import": {
          "kind": "import",
          "module": "service"
        },
        "status": "resolved",
        "candidate_modules": [
          "service"
        ],
        "resolved_modules": [
          {
            "module": "service",
            "path": "service.py"
          }
        ]
      },
      {
        "importer": "api.py",
        "line": 2,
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
      }
    ]
  }
}
)"},
          {{"graph", "--debug", "--focus", "missing.py"},
           "",
           "error: input file `missing.py` does not exist or cannot be read\n",
           3},
      });
}

// Each command over one change of core.py, and why in both directions. Changing core.py reaches
// service.py by its own import, then api.py and test_api.py through it. Every attribution names
// core.py because it is the only changed file.
TEST(EndToEnd, ChainOfImports) {
  TempGitRepo repo;
  write_files(repo, CHAIN);
  repo.commit("chain");
  // The tail shared by the impact and plan documents, closing brace and final newline included, so
  // each whole document is built by concatenation.
  const std::string attributions = R"(  "attributions": [
    {
      "affected": "api.py",
      "caused_by": [
        "core.py"
      ]
    },
    {
      "affected": "service.py",
      "caused_by": [
        "core.py"
      ]
    },
    {
      "affected": "test_api.py",
      "caused_by": [
        "core.py"
      ]
    }
  ]
}
)";
  // The middle of both documents, ending in a comma. plan inserts its validation block between
  // these lists and the attributions, while impact goes straight on to the attributions.
  const std::string impact_lists = R"(  "changed": [
    "core.py"
  ],
  "directly_affected": [
    "service.py"
  ],
  "transitively_affected": [
    "api.py",
    "test_api.py"
  ],
  "affected_tests": [
    "test_api.py"
  ],
)";
  // why prints the path from the affected file back to the changed one, each hop with the import
  // that makes it. Asked the other way round, with test_api.py as the changed file and core.py as
  // the affected one, no import leads there, so it exits 3 with nothing on standard output. tests
  // --affected without --json prints one path per line and nothing else.
  expect_runs(
      repo.root(),
      {
          // The test is left out of the module lists and their counts.
          {{"impact", "core.py"},
           "Impact analysis\n"
           "\n"
           "Changed (1)\n"
           "  core.py\n"
           "\n"
           "Summary\n"
           "  Directly affected modules      1\n"
           "  Transitively affected modules  1\n"
           "  Affected tests                  1\n"
           "\n"
           "Directly affected modules (1)\n"
           "  service.py\n"
           "\n"
           "Transitively affected modules (1)\n"
           "  api.py\n"
           "\n"
           "Affected tests (1)\n"
           "  test_api.py\n"},
          {{"impact", "core.py", "--json"},
           "{\n  \"schema_version\": 1,\n" + impact_lists + attributions},
          {{"plan", "core.py"},
           "Validation plan\n"
           "\n"
           "Mode\n"
           "  selective\n"
           "\n"
           "Changed files (1)\n"
           "  core.py\n"
           "\n"
           "Directly affected modules (1)\n"
           "  service.py\n"
           "\n"
           "Transitively affected modules (1)\n"
           "  api.py\n"
           "\n"
           "Selected pytest files (1)\n"
           "  test_api.py\n"
           "\n"
           "Full validation required\n"
           "  no\n"
           "\n"
           "Agent validation steps (1)\n"
           "  Step 1\n"
           "    Kind: pytest\n"
           "    Program: pytest\n"
           "    Targets (1)\n"
           "      test_api.py\n"},
          {{"plan", "core.py", "--json"},
           "{\n  \"schema_version\": 1,\n" + impact_lists +
               R"(  "validation": {
    "mode": "selective",
    "steps": [
      {
        "kind": "pytest",
        "program": "pytest",
        "args": [
          "test_api.py"
        ]
      }
    ]
  },
)" + attributions},
          {{"tests", "--affected", "core.py"}, "test_api.py\n"},
          {{"tests", "--affected", "core.py", "--json"}, R"({
  "schema_version": 1,
  "changed": [
    "core.py"
  ],
  "affected_tests": [
    "test_api.py"
  ],
  "attributions": [
    {
      "affected": "test_api.py",
      "caused_by": [
        "core.py"
      ]
    }
  ]
}
)"},
          {{"why", "core.py", "test_api.py"},
           "test_api.py\n"
           "  -> api.py\n"
           "     via test_api.py:1:17  from api import handler\n"
           "  -> service.py\n"
           "     via api.py:1:8  import service\n"
           "  -> core.py\n"
           "     via service.py:1:8  import core\n"},
          {{"why", "service.py", "api.py", "--json"}, R"({
  "schema_version": 1,
  "changed": "service.py",
  "affected": "api.py",
  "path": [
    "api.py",
    "service.py"
  ],
  "steps": [
    {
      "dependent": "api.py",
      "dependency": "service.py",
      "imports": [
        {
          "line": 1,
          "column": 8,
          "import": {
            "kind": "import",
            "module": "service"
          }
        }
      ]
    }
  ]
}
)"},
          {{"why", "test_api.py", "core.py"},
           "",
           "error: no dependency path exists from `core.py` to changed file `test_api.py`\n",
           3},
          {{"impact", "missing.py"},
           "",
           "error: input file `missing.py` does not exist or cannot be read\n",
           3},
      });
}

// The shapes of the graph an impact has to get right, each in its own
// repository.
TEST(EndToEnd, GraphShapes) {
  // One repository shape: its files, written and committed fresh, and the runs expected over it.
  struct Case {
    std::string name;
    Files files;
    std::vector<Expect> runs;
  };
  // In the diamond, z.py is reached through both x.py and y.py yet listed once, with c.py as its
  // only cause. In the cycle, a.py stays out of every affected list. Two changed files are printed
  // sorted whatever order they were given in. A changed test counts as its own affected test,
  // caused by itself. lone.py selects nothing: the plain list is empty, the plan's mode is none,
  // and why from a file to itself prints the file alone.
  const Case cases[] = {
      {"diamond: z is reached twice and caused once",
       {{"c.py", ""},
        {"x.py", "import c\n"},
        {"y.py", "import c\n"},
        {"z.py", "import x\nimport y\n"}},
       {{{"impact", "c.py", "--json"}, R"({
  "schema_version": 1,
  "changed": [
    "c.py"
  ],
  "directly_affected": [
    "x.py",
    "y.py"
  ],
  "transitively_affected": [
    "z.py"
  ],
  "affected_tests": [],
  "attributions": [
    {
      "affected": "x.py",
      "caused_by": [
        "c.py"
      ]
    },
    {
      "affected": "y.py",
      "caused_by": [
        "c.py"
      ]
    },
    {
      "affected": "z.py",
      "caused_by": [
        "c.py"
      ]
    }
  ]
}
)"}}},
      {"cycle: the changed file is never its own dependent",
       {{"a.py", "import b\n"}, {"b.py", "import a\n"}},
       {{{"impact", "a.py"},
         "Impact analysis\n"
         "\n"
         "Changed (1)\n"
         "  a.py\n"
         "\n"
         "Summary\n"
         "  Directly affected modules      1\n"
         "  Transitively affected modules  0\n"
         "  Affected tests                  0\n"
         "\n"
         "Directly affected modules (1)\n"
         "  b.py\n"
         "\n"
         "Transitively affected modules (0)\n"
         "  (none)\n"
         "\n"
         "Affected tests (0)\n"
         "  (none)\n"},
        {{"why", "a.py", "b.py"}, "b.py\n  -> a.py\n     via b.py:1:8  import a\n"}}},
      // b imports a, so b is changed and not affected; two changed files
      // show what each affected file is reached from.
      {"two changed files",
       {{"a.py", ""},
        {"b.py", "import a\n"},
        {"w.py", "import b\n"},
        {"test_w.py", "import w\n"},
        {"test_a.py", "import a\n"}},
       {{{"impact", "b.py", "a.py"},
         "Impact analysis\n"
         "\n"
         "Changed (2)\n"
         "  a.py\n"
         "  b.py\n"
         "\n"
         "Summary\n"
         "  Directly affected modules      1\n"
         "  Transitively affected modules  0\n"
         "  Affected tests                  2\n"
         "\n"
         "Directly affected modules (1)\n"
         "  w.py\n"
         "    caused by a.py, b.py\n"
         "\n"
         "Transitively affected modules (0)\n"
         "  (none)\n"
         "\n"
         "Affected tests (2)\n"
         "  test_a.py\n"
         "    caused by a.py\n"
         "  test_w.py\n"
         "    caused by a.py, b.py\n"},
        {{"tests", "--affected", "a.py", "b.py", "--json"}, R"({
  "schema_version": 1,
  "changed": [
    "a.py",
    "b.py"
  ],
  "affected_tests": [
    "test_a.py",
    "test_w.py"
  ],
  "attributions": [
    {
      "affected": "test_a.py",
      "caused_by": [
        "a.py"
      ]
    },
    {
      "affected": "test_w.py",
      "caused_by": [
        "a.py",
        "b.py"
      ]
    }
  ]
}
)"}}},
      {"a changed test, and a file nobody imports",
       {{"test_t.py", "import os\n"}, {"lone.py", ""}},
       {{{"tests", "--affected", "test_t.py"}, "test_t.py\n"},
        {{"tests", "--affected", "lone.py"}, ""},
        {{"impact", "test_t.py", "--json"}, R"({
  "schema_version": 1,
  "changed": [
    "test_t.py"
  ],
  "directly_affected": [],
  "transitively_affected": [],
  "affected_tests": [
    "test_t.py"
  ],
  "attributions": [
    {
      "affected": "test_t.py",
      "caused_by": [
        "test_t.py"
      ]
    }
  ]
}
)"},
        {{"plan", "lone.py"},
         "Validation plan\n"
         "\n"
         "Mode\n"
         "  none\n"
         "\n"
         "Changed files (1)\n"
         "  lone.py\n"
         "\n"
         "Directly affected modules (0)\n"
         "  (none)\n"
         "\n"
         "Transitively affected modules (0)\n"
         "  (none)\n"
         "\n"
         "Selected pytest files (0)\n"
         "  (none)\n"
         "\n"
         "Full validation required\n"
         "  no\n"
         "\n"
         "Agent validation steps (0)\n"
         "  (none)\n"},
        {{"why", "lone.py", "lone.py"}, "lone.py\n"}}},
  };
  // Each case gets its own repository and a trace with its name, so a failure says which shape
  // broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempGitRepo repo;
    write_files(repo, c.files);
    repo.commit("shape");
    expect_runs(repo.root(), c.runs);
  }
}

// core.py is removed: its former importers still depend on it, through
// the working tree's changes and through a branch's commits alike.
TEST(EndToEnd, RemovedFileSinceTheBase) {
  TempGitRepo repo;
  write_files(repo, {{"core.py", "VALUE = 1\n"},
                     {"service.py", "import core\n"},
                     {"test_service.py", "import service\n"}});
  repo.commit("first");
  // Branching first lets the same removal be seen twice: as an uncommitted change against HEAD,
  // and, once committed, as a commit on feature against main.
  repo.git({"checkout", "-q", "-b", "feature"});
  // Removed from the working tree only, so the first round of runs sees it as a pending change.
  repo.remove("core.py");

  // The same report is expected from both change sources, since both carry the same removal.
  // service.py is still listed as importing core.py.
  const std::string impact =
      "Impact analysis\n"
      "\n"
      "Changed (1)\n"
      "  core.py\n"
      "\n"
      "Summary\n"
      "  Directly affected modules      1\n"
      "  Transitively affected modules  0\n"
      "  Affected tests                  1\n"
      "\n"
      "Directly affected modules (1)\n"
      "  service.py\n"
      "\n"
      "Transitively affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Affected tests (1)\n"
      "  test_service.py\n";
  const std::string tests_json = R"({
  "schema_version": 1,
  "changed": [
    "core.py"
  ],
  "affected_tests": [
    "test_service.py"
  ],
  "attributions": [
    {
      "affected": "test_service.py",
      "caused_by": [
        "core.py"
      ]
    }
  ]
}
)";
  const std::string why =
      "test_service.py\n"
      "  -> service.py\n"
      "     via test_service.py:1:8  import service\n"
      "  -> core.py\n"
      "     via service.py:1:8  import core\n";
  // --changed compares against HEAD, as the error text names. why requires its changed argument to
  // be in the change set, so service.py, which is unmodified, is refused with status 3 even though
  // an import path from test_service.py reaches it.
  expect_runs(repo.root(),
              {
                  {{"impact", "--changed"}, impact},
                  {{"tests", "--affected", "--changed", "--json"}, tests_json},
                  {{"why", "core.py", "test_service.py", "--changed"}, why},
                  {{"why", "service.py", "test_service.py", "--changed"},
                   "",
                   "error: changed file `service.py` is not part of the Git change set selected "
                   "against base `HEAD`\n",
                   3},
              });

  // Once committed, the working tree matches HEAD again, so the removal now shows only against
  // main.
  repo.commit("remove core");
  // The results match the first round word for word. With nothing changed against HEAD, tests
  // prints nothing and plan gives the empty document with mode none.
  expect_runs(repo.root(),
              {
                  {{"impact", "--git-diff", "main"}, impact},
                  {{"tests", "--affected", "--git-diff", "main", "--json"}, tests_json},
                  {{"why", "core.py", "test_service.py", "--git-diff", "main"}, why},
                  // Nothing is left to change against HEAD.
                  {{"tests", "--affected", "--changed"}, ""},
                  {{"plan", "--changed", "--json"}, EMPTY_PLAN},
              });
  // Git's own text follows our message.
  const Finished unknown =
      run_kelvon({"impact", "--git-diff", "no-such-base"}, {.cwd = repo.root()});
  // Only the leading part of standard error is compared, because the rest is Git's own message.
  // Status 3 and empty standard output match the other rejected inputs.
  EXPECT_EQ(unknown.status, 3);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(
      unknown.err.starts_with("error: Git base `no-such-base` does not resolve to a commit: "))
      << unknown.err;
}

// pytest loads tests/conftest.py for every test below tests/, which no
// import shows; an edit of it selects them all, cold and on a kept store.
TEST(EndToEnd, ConftestSelectsTheTestsBelowIt) {
  // tests/sub/test_b.py imports nothing, so only the conftest rule can select it. test_top.py sits
  // outside tests/ and must stay out of every list.
  TempGitRepo repo;
  write_files(repo, {{"core.py", "VALUE = 1\n"},
                     {"tests/conftest.py", "import pytest\n"},
                     {"tests/test_a.py", "import core\n"},
                     {"tests/sub/test_b.py", ""},
                     {"test_top.py", ""}});
  repo.commit("first");
  // Both edits stay uncommitted, so --changed picks up exactly these two files.
  repo.write("tests/conftest.py", "import pytest\n# edited\n");
  repo.write("core.py", "VALUE = 2\n");

  // test_a.py has two causes: core.py by import and the conftest by location. test_b.py has only
  // the conftest. The conftest itself appears as a changed file and never as an affected module or
  // test.
  const std::string impact =
      "Impact analysis\n"
      "\n"
      "Changed (2)\n"
      "  core.py\n"
      "  tests/conftest.py\n"
      "\n"
      "Summary\n"
      "  Directly affected modules      0\n"
      "  Transitively affected modules  0\n"
      "  Affected tests                  2\n"
      "\n"
      "Directly affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Transitively affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Affected tests (2)\n"
      "  tests/sub/test_b.py\n"
      "    caused by tests/conftest.py\n"
      "  tests/test_a.py\n"
      "    caused by core.py, tests/conftest.py\n";
  // With --json the plan names both selected files as explicit pytest arguments, in sorted order,
  // and tells each file's causes apart in the attributions.
  const std::string plan = R"({
  "schema_version": 1,
  "changed": [
    "core.py",
    "tests/conftest.py"
  ],
  "directly_affected": [
    "tests/test_a.py"
  ],
  "transitively_affected": [],
  "affected_tests": [
    "tests/sub/test_b.py",
    "tests/test_a.py"
  ],
  "validation": {
    "mode": "selective",
    "steps": [
      {
        "kind": "pytest",
        "program": "pytest",
        "args": [
          "tests/sub/test_b.py",
          "tests/test_a.py"
        ]
      }
    ]
  },
  "attributions": [
    {
      "affected": "tests/sub/test_b.py",
      "caused_by": [
        "tests/conftest.py"
      ]
    },
    {
      "affected": "tests/test_a.py",
      "caused_by": [
        "core.py",
        "tests/conftest.py"
      ]
    }
  ]
}
)";
  // Changing the conftest alone still gives mode selective, with both tests below tests/ as
  // targets and test_top.py left out.
  const std::string plan_of_conftest =
      "Validation plan\n"
      "\n"
      "Mode\n"
      "  selective\n"
      "\n"
      "Changed files (1)\n"
      "  tests/conftest.py\n"
      "\n"
      "Directly affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Transitively affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Selected pytest files (2)\n"
      "  tests/sub/test_b.py\n"
      "  tests/test_a.py\n"
      "\n"
      "Full validation required\n"
      "  no\n"
      "\n"
      "Agent validation steps (1)\n"
      "  Step 1\n"
      "    Kind: pytest\n"
      "    Program: pytest\n"
      "    Targets (2)\n"
      "      tests/sub/test_b.py\n"
      "      tests/test_a.py\n";
  // The close of both documents for tests/conftest.py alone.
  const std::string tests_of_conftest = R"(  "affected_tests": [
    "tests/sub/test_b.py",
    "tests/test_a.py"
  ],
  "attributions": [
    {
      "affected": "tests/sub/test_b.py",
      "caused_by": [
        "tests/conftest.py"
      ]
    },
    {
      "affected": "tests/test_a.py",
      "caused_by": [
        "tests/conftest.py"
      ]
    }
  ]
}
)";
  // The first pass runs with no store yet and the second over the one the first left behind; both
  // must give identical results.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "cold" : "warm");
    expect_runs(
        repo.root(),
        {
            {{"impact", "--changed"}, impact},
            {{"plan", "--changed", "--json"}, plan},
            {{"plan", "tests/conftest.py"}, plan_of_conftest},
            {{"tests", "--affected", "--changed"}, "tests/sub/test_b.py\ntests/test_a.py\n"},
            {{"impact", "tests/conftest.py", "--json"},
             R"({
  "schema_version": 1,
  "changed": [
    "tests/conftest.py"
  ],
  "directly_affected": [],
  "transitively_affected": [],
)" + tests_of_conftest},
            {{"tests", "--affected", "tests/conftest.py", "--json"},
             R"({
  "schema_version": 1,
  "changed": [
    "tests/conftest.py"
  ],
)" + tests_of_conftest},
            // why follows imports only.
            {{"why", "tests/conftest.py", "tests/sub/test_b.py", "--changed"},
             "",
             "error: no dependency path exists from `tests/sub/test_b.py` to changed file "
             "`tests/conftest.py`\n",
             3},
        });
  }
}

// pytest imports app/tests/test_core.py as app.tests.test_core, which runs
// app/__init__.py first, and that imports app.core: an edit of core.py
// breaks the test though no import of the test leads to it.
TEST(EndToEnd, PackageInitSelectsTheTestsInsideIt) {
  TempGitRepo repo;
  // test_core.py imports nothing. Only its place in the package app.tests ties it to
  // app/__init__.py, which imports app.core.
  write_files(repo, {{"app/__init__.py", "from app import core\n"},
                     {"app/core.py", "VALUE = 1\n"},
                     {"app/tests/__init__.py", ""},
                     {"app/tests/test_core.py", "def test_core():\n    pass\n"},
                     {"test_outside.py", ""}});
  repo.commit("first");
  // Only app/core.py changes. app/__init__.py is directly affected through its import, and the
  // test follows through the package rule.
  repo.write("app/core.py", "VALUE = 2\n");

  // app/tests/__init__.py is empty and appears in no list. test_outside.py lies outside app and is
  // never selected.
  const std::string impact =
      "Impact analysis\n"
      "\n"
      "Changed (1)\n"
      "  app/core.py\n"
      "\n"
      "Summary\n"
      "  Directly affected modules      1\n"
      "  Transitively affected modules  0\n"
      "  Affected tests                  1\n"
      "\n"
      "Directly affected modules (1)\n"
      "  app/__init__.py\n"
      "\n"
      "Transitively affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Affected tests (1)\n"
      "  app/tests/test_core.py\n";
  const std::string plan =
      "Validation plan\n"
      "\n"
      "Mode\n"
      "  selective\n"
      "\n"
      "Changed files (1)\n"
      "  app/core.py\n"
      "\n"
      "Directly affected modules (1)\n"
      "  app/__init__.py\n"
      "\n"
      "Transitively affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Selected pytest files (1)\n"
      "  app/tests/test_core.py\n"
      "\n"
      "Full validation required\n"
      "  no\n"
      "\n"
      "Agent validation steps (1)\n"
      "  Step 1\n"
      "    Kind: pytest\n"
      "    Program: pytest\n"
      "    Targets (1)\n"
      "      app/tests/test_core.py\n";
  // Pieces of the JSON documents: impact joins changed, lists and attributions, and plan puts
  // steps before the attributions. tests follows changed with its own two fields.
  const std::string changed = R"({
  "schema_version": 1,
  "changed": [
    "app/core.py"
  ],
)";
  const std::string lists = R"(  "directly_affected": [
    "app/__init__.py"
  ],
  "transitively_affected": [],
  "affected_tests": [
    "app/tests/test_core.py"
  ],
)";
  const std::string steps = R"(  "validation": {
    "mode": "selective",
    "steps": [
      {
        "kind": "pytest",
        "program": "pytest",
        "args": [
          "app/tests/test_core.py"
        ]
      }
    ]
  },
)";
  const std::string attributions = R"(  "attributions": [
    {
      "affected": "app/__init__.py",
      "caused_by": [
        "app/core.py"
      ]
    },
    {
      "affected": "app/tests/test_core.py",
      "caused_by": [
        "app/core.py"
      ]
    }
  ]
}
)";
  const std::string tests = R"(  "affected_tests": [
    "app/tests/test_core.py"
  ],
  "attributions": [
    {
      "affected": "app/tests/test_core.py",
      "caused_by": [
        "app/core.py"
      ]
    }
  ]
}
)";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "cold" : "warm");
    // --changed and the explicit path app/core.py must give the same impact document, so the
    // change source does not alter the result.
    expect_runs(repo.root(),
                {
                    {{"impact", "--changed"}, impact},
                    {{"impact", "--changed", "--json"}, changed + lists + attributions},
                    {{"impact", "app/core.py", "--json"}, changed + lists + attributions},
                    {{"plan", "--changed"}, plan},
                    {{"plan", "--changed", "--json"}, changed + lists + steps + attributions},
                    {{"tests", "--affected", "--changed"}, "app/tests/test_core.py\n"},
                    {{"tests", "--affected", "--changed", "--json"}, changed + tests},
                    // why follows imports only.
                    {{"why", "app/core.py", "app/tests/test_core.py", "--changed"},
                     "",
                     "error: no dependency path exists from `app/tests/test_core.py` to changed "
                     "file `app/core.py`\n",
                     3},
                });
  }
}

// Only Python files and the top pyproject.toml count: edits of data,
// templates and pytest's own settings select nothing.
TEST(EndToEnd, ChangesToNoPythonFileSelectNoTest) {
  TempGitRepo repo;
  write_files(repo, {{"app.py", "import json\n"},
                     {"test_app.py", "import app\n"},
                     {"data/rates.json", "{}\n"},
                     {"templates/page.html", "<p></p>\n"},
                     {"setup.cfg", "[metadata]\n"}});
  repo.commit("first");
  // Three tracked files are edited, and pytest.ini and tox.ini are new. None is a .py file or the
  // top pyproject.toml, so changed stays empty and the plan is EMPTY_PLAN with mode none.
  write_files(repo, {{"data/rates.json", "{\"rate\": 3}\n"},
                     {"templates/page.html", "<p>{{ rate }}</p>\n"},
                     {"setup.cfg", "[tool:pytest]\naddopts = -x\n"},
                     {"pytest.ini", "[pytest]\n"},
                     {"tox.ini", "[tox]\n"}});
  // tests prints nothing and exits 0: an empty selection is not an error.
  expect_runs(repo.root(), {
                               {{"plan", "--changed", "--json"}, EMPTY_PLAN},
                               {{"tests", "--affected", "--changed"}, ""},
                           });
}

// An edit of pyproject.toml switches every command to full validation. All discovered tests are
// selected, module impact is reported as unavailable, and why refuses with status 3.
TEST(EndToEnd, ConfigurationChangeAsksForFullValidation) {
  TempGitRepo repo;
  write_files(repo, {{"pyproject.toml", "[tool.kelvon]\n"},
                     {"a.py", ""},
                     {"test_a.py", "import a\n"},
                     {"test_b.py", ""}});
  repo.commit("first");
  // Both the configuration and a.py change. The documents list only a.py under changed and report
  // the configuration under full_validation instead.
  repo.write("pyproject.toml", "[tool.kelvon]\nexclude = [\"build\"]\n");
  repo.write("a.py", "X = 2\n");

  // The closing shared by the three JSON documents; in this mode the attributions stay empty.
  const std::string full_validation = R"(  "full_validation": {
    "required": true,
    "reason": "configuration_changed",
    "configuration_paths": [
      "pyproject.toml"
    ]
  },
  "attributions": []
}
)";
  const std::string lists = R"({
  "schema_version": 1,
  "changed": [
    "a.py"
  ],
)";
  // test_b.py imports nothing and is still selected, being a current test. The warning goes to
  // standard error while the status stays 0, so a caller reading standard output still gets only
  // paths. In plan, the pytest step has no arguments, leaving discovery to pytest.
  expect_runs(repo.root(),
              {
                  // The warning comes before the list and only without --json.
                  {{"tests", "--affected", "--changed"},
                   "test_a.py\ntest_b.py\n",
                   "warning: full validation required because repository configuration changed: "
                   "pyproject.toml; selecting all currently discovered tests\n"},
                  {{"tests", "--affected", "--changed", "--json"}, lists + R"(  "affected_tests": [
    "test_a.py",
    "test_b.py"
  ],
)" + full_validation},
                  {{"impact", "--changed"},
                   "Impact analysis\n"
                   "\n"
                   "Full validation required\n"
                   "  Repository configuration changed: pyproject.toml\n"
                   "  Selective module impact is unavailable.\n"
                   "  All currently discovered tests are selected.\n"
                   "\n"
                   "Changed Python files (1)\n"
                   "  a.py\n"
                   "\n"
                   "Summary\n"
                   "  Affected modules                unavailable\n"
                   "  Affected tests                  2 (all current tests)\n"
                   "\n"
                   "Affected tests (2)\n"
                   "  test_a.py\n"
                   "  test_b.py\n"},
                  {{"impact", "--changed", "--json"}, lists + R"(  "directly_affected": [],
  "transitively_affected": [],
  "affected_tests": [
    "test_a.py",
    "test_b.py"
  ],
)" + full_validation},
                  {{"plan", "--changed"},
                   "Validation plan\n"
                   "\n"
                   "Mode\n"
                   "  full\n"
                   "\n"
                   "Changed files (1)\n"
                   "  a.py\n"
                   "\n"
                   "Directly affected modules (0)\n"
                   "  (none)\n"
                   "\n"
                   "Transitively affected modules (0)\n"
                   "  (none)\n"
                   "\n"
                   "Selected pytest files (2)\n"
                   "  test_a.py\n"
                   "  test_b.py\n"
                   "\n"
                   "Full validation required\n"
                   "  yes\n"
                   "  Reason: configuration_changed\n"
                   "  Configuration paths (1)\n"
                   "    pyproject.toml\n"
                   "\n"
                   "Agent validation steps (1)\n"
                   "  Step 1\n"
                   "    Kind: pytest\n"
                   "    Program: pytest\n"
                   "    Targets: full pytest discovery (no explicit targets)\n"},
                  {{"plan", "--changed", "--json"}, lists + R"(  "directly_affected": [],
  "transitively_affected": [],
  "affected_tests": [
    "test_a.py",
    "test_b.py"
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
)" + full_validation},
                  {{"why", "a.py", "test_a.py", "--changed"},
                   "",
                   "error: Git-aware dependency explanations are unavailable because repository "
                   "configuration changed; run full validation\n",
                   3},
              });
}

// Which folder is the repository: --root as given, "." for explicit files
// and for graph, the Git top level for --changed and --git-diff.
TEST(EndToEnd, RootChoice) {
  TempGitRepo repo;
  // sub/helper.py is the only Python file below sub. a.py is edited so that --changed has
  // something to find from the top level.
  write_files(repo, {{"a.py", ""}, {"test_a.py", "import a\n"}, {"sub/helper.py", ""}});
  repo.commit("first");
  repo.write("a.py", "X = 2\n");
  const std::filesystem::path sub = repo.path("sub");
  // graph with sub as root counts only helper.py: one file, one module, nothing imported.
  const std::string sub_graph =
      "Repository graph\n"
      "\n"
      "Python files             1\n"
      "Modules                  1\n"
      "Import edges             0\n"
      "Tests                    0\n"
      "Unresolved imports       0\n";
  // Paths are shown relative to the chosen root, so the file appears as helper.py, not
  // sub/helper.py.
  const std::string helper_impact =
      "Impact analysis\n"
      "\n"
      "Changed (1)\n"
      "  helper.py\n"
      "\n"
      "Summary\n"
      "  Directly affected modules      0\n"
      "  Transitively affected modules  0\n"
      "  Affected tests                  0\n"
      "\n"
      "Directly affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Transitively affected modules (0)\n"
      "  (none)\n"
      "\n"
      "Affected tests (0)\n"
      "  (none)\n";
  // The message quotes the chosen root and the top level as full paths. The same text is expected
  // for --root . given from sub and for --root sub given from the top, so the root is resolved
  // before it is quoted. In the Git-less runs below, a.py is not found because the root is sub
  // itself, and two change sources at once exit 2.
  const std::string not_top_level = "error: selected root `" + sub.string() +
                                    "` is inside Git repository `" + repo.root().string() +
                                    "`; Git diff analysis currently requires the repository top "
                                    "level\n";
  // Git is not asked: without it on the search path these still run, on
  // the subdirectory itself.
  expect_runs(sub,
              {
                  {{"graph"}, sub_graph},
                  {{"impact", "helper.py"}, helper_impact},
                  {{"why", "helper.py", "helper.py"}, "helper.py\n"},
                  {{"impact", "a.py"},
                   "",
                   "error: input file `a.py` does not exist or cannot be read\n",
                   3},
                  {{"tests", "--affected", "a.py", "--changed", "--root", "."},
                   "",
                   "error: provide exactly one change source: changed files, `--changed`, or "
                   "`--git-diff <base>`\n",
                   2},
                  {{"tests", "--affected", "--changed", "--git-diff", "main", "--root", "."},
                   "",
                   "error: provide exactly one change source: changed files, `--changed`, or "
                   "`--git-diff <base>`\n",
                   2},
              },
              WITHOUT_GIT);
  // With Git available and no --root, --changed climbs to the top level, which is how test_a.py is
  // found from sub. Forcing --root . keeps sub and fails with status 3. Naming no change source at
  // all is a usage error with status 2.
  expect_runs(sub, {
                       // The top level, found from the subdirectory.
                       {{"tests", "--affected", "--changed"}, "test_a.py\n"},
                       {{"why", "a.py", "test_a.py", "--changed"},
                        "test_a.py\n  -> a.py\n     via test_a.py:1:8  import a\n"},
                       {{"tests", "--affected", "--changed", "--root", "."}, "", not_top_level, 3},
                       {{"tests", "--affected"},
                        "",
                        "error: provide one or more changed files, `--changed`, or `--git-diff "
                        "<base>`\n",
                        2},
                   });
  // From the top level, --root sub is refused for Git changes but accepted by graph.
  expect_runs(repo.root(), {{{"impact", "--changed", "--root", "sub"}, "", not_top_level, 3},
                            {{"graph", "--root", "sub"}, sub_graph}});
}

// The root is settled before the change source is looked at, so outside a
// Git work tree a wrong combination fails on Git first.
TEST(EndToEnd, RootIsSettledBeforeTheChangeSource) {
  // A plain folder with no Git repository.
  TempTree tree;
  tree.write("a.py", "");
  // GIT_CEILING_DIRECTORIES stops Git's search for a repository at the tree's parent, so a
  // repository enclosing the temporary folder cannot be found instead.
  const std::vector<std::string> ceiling = {"GIT_CEILING_DIRECTORIES=" +
                                            tree.root().parent_path().string()};
  // Files and --changed together are a usage error. Yet this run reports the absent repository
  // with status 3, showing the root was checked first.
  const Finished run = run_kelvon({"tests", "--affected", "a.py", "--changed"},
                                  {.cwd = tree.root(), .env = ceiling});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(
      run.err.starts_with("error: `" + tree.root().string() + "` is not a Git repository: "))
      << run.err;
  // The only newline is the final one, so the whole error, Git's part included, is a single line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;

  // With --root . the Git lookup is skipped, so the same conflict becomes the usage error with
  // status 2. Plain file arguments work with no repository at all and select nothing here.
  expect_runs(tree.root(),
              {{{"tests", "--affected", "a.py", "--changed", "--root", "."},
                "",
                "error: provide exactly one change source: changed files, `--changed`, or "
                "`--git-diff <base>`\n",
                2},
               {{"tests", "--affected", "a.py"}, ""}},
              ceiling);
}

// Every command fails at once on a FIFO named pyproject.toml, where it once
// waited for a writer forever.
TEST(EndToEnd, ConfigurationThatIsAFifoFailsAtOnce) {
  TempGitRepo repo;
  write_files(repo, CHAIN);
  repo.commit("chain");
  // A FIFO where the configuration file would be. Opening a FIFO for reading blocks until a writer
  // opens the other end.
  testing::GuardedFifo fifo(repo.path("pyproject.toml"));
  // If the FIFO could not be made, the runs would prove nothing, so the test stops here.
  ASSERT_TRUE(fifo.made());
  // The message quotes the full path of the FIFO, and status 2 is expected with empty standard
  // output for each command.
  const std::string error = "error: unable to read Kelvon configuration `" +
                            repo.path("pyproject.toml").string() + "`: not a regular file\n";
  std::vector<Expect> cases;
  // The five runs cover graph in both formats, impact, why, and tests with --changed, so the check
  // is exercised on each of these commands.
  for (const Args& args :
       {Args{"graph"}, Args{"graph", "--json"}, Args{"impact", "core.py"},
        Args{"why", "core.py", "test_api.py"}, Args{"tests", "--affected", "--changed"}}) {
    cases.push_back({args, "", error, 2});
  }
  expect_runs(repo.root(), cases);
  EXPECT_FALSE(fifo.released_a_reader());
}

// Writing the store leaves nothing in the temporary folder. SQLite would
// put its temporary files in the folder these variables name and unlink
// them at once, so only a watch on the folder sees one made.
TEST(EndToEnd, WritingTheStoreMakesNoTemporaryFile) {
  TempGitRepo repo;
  write_files(repo, CHAIN);
  repo.commit("chain");
  TempTree scratch("kelvon-scratch");
  // The watched folder; TMPDIR and SQLITE_TMPDIR below both point here.
  const std::filesystem::path temporary = scratch.make_directory("tmp");
  // Non-blocking, so the final read returns at once instead of waiting for an event that should
  // never come.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Only creations are watched: a file made and unlinked at once still leaves its IN_CREATE event
  // queued.
  ASSERT_GE(inotify_add_watch(watch, temporary.c_str(), IN_CREATE), 0);
  // XDG_CACHE_HOME moves the cache into the scratch tree, away from the user's own.
  const std::vector<std::string> env = {"XDG_CACHE_HOME=" + scratch.path("cache").string(),
                                        "SQLITE_TMPDIR=" + temporary.string(),
                                        "TMPDIR=" + temporary.string()};
  // A first build, a refresh, and a rebuild over the store.
  const std::vector<std::pair<Files, Args>> steps = {
      {{}, {"graph"}},
      {{{"core.py", "VALUE = 2\n"}}, {"impact", "--changed"}},
      {{{"pyproject.toml", "[tool.kelvon]\n"}}, {"graph"}},
  };
  // Each step's files are written before its run. All three runs must succeed, otherwise the lack
  // of temporary files would mean nothing.
  for (const auto& [files, args] : steps) {
    write_files(repo, files);
    EXPECT_EQ(run_kelvon(args, {.cwd = repo.root(), .env = env}).status, 0);
  }
  // alignas lets the buffer hold inotify_event records. A single queued event is enough to make
  // the read succeed.
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  // errno is saved before close, which could overwrite it.
  const int error = errno;
  ::close(watch);
  // With no queued event, a non-blocking read fails with EAGAIN; any other result means something
  // was created.
  EXPECT_EQ(got, -1) << "something was created in the temporary folder";
  EXPECT_EQ(error, EAGAIN);
}

TEST(EndToEnd, UnwritableStandardOutputFailsTheCommand) {
  TempGitRepo repo;
  write_files(repo, CHAIN);
  repo.commit("chain");
  struct Case {
    Sink sink;
    std::string error;
  };
  // The expected endings are the system messages for a bad file descriptor and for a pipe with no
  // reader, one for each kind of sink.
  const Case cases[] = {{Sink::Closed, "Bad file descriptor"}, {Sink::BrokenPipe, "Broken pipe"}};
  for (const Case& c : cases) {
    for (const Args& args : {Args{"graph", "--json"}, Args{"graph"}, Args{"graph", "--debug"},
                             Args{"impact", "core.py"}, Args{"why", "core.py", "test_api.py"}}) {
      // Standard output is not compared, since the sink takes it. Status 1 sets this failure apart
      // from the 2 and 3 of bad input. A printed error shows the command kept running after the
      // failed write.
      const Finished run = run_kelvon(args, {.out = c.sink, .cwd = repo.root()});
      const std::string context = ::testing::PrintToString(args) + " " + c.error;
      EXPECT_EQ(run.status, 1) << context;
      EXPECT_EQ(run.err, "error: unable to write command output: " + c.error + "\n") << context;
    }
  }
}

// File and folder names with control characters: the human reports and
// the error line show them escaped, printable text (café) as it is, and
// the JSON documents keep their own escapes.
TEST(EndToEnd, ControlCharactersInNamesAreShownEscaped) {
  TempGitRepo repo;
  // A terminal escape sequence inside a file name, which a terminal would act on if it were
  // printed raw.
  const std::string red = "a\x1b[31mRED.py";
  // Tab, newline, DEL and a two-byte character that is a control. The reports show them as \x09,
  // \x0a, \x7f and \x85, the last as one escape for the character rather than one per byte.
  const std::string test = "test_\t\n\x7f\xc2\x85.py";
  // The same name as a JSON string literal, where only tab and newline become escapes.
  const std::string json_test = "\"test_\\t\\n\x7f\xc2\x85.py\"";
  // pkg\x1b[31m is a folder, so the escaping applies to every part of a path. café.py shows that
  // printable text is kept as written.
  write_files(repo, {{"core.py", ""},
                     {red, "import core\n"},
                     {"caf\xc3\xa9.py", "import core\n"},
                     {"pkg\x1b[31m/mod.py", "import core\n"},
                     {test, "from caf\xc3\xa9 import x\nimport r\xc3\xa9seau\n"}});
  repo.commit("names");
  // Column 18 counts characters: "from café import " is seventeen characters but eighteen bytes,
  // so counting bytes would put x at 19. The unresolved réseau is printed as written, and why's
  // error escapes the changed file's name as well.
  expect_runs(
      repo.root(),
      {
          {{"graph", "--debug", "--focus", test},
           "Repository graph\n"
           "\n"
           "Python files             5\n"
           "Modules                  5\n"
           "Import edges             4\n"
           "Tests                    1\n"
           "Unresolved imports       1\n"
           "\n"
           "Unresolved import details (1)\n"
           "  No repository-local module matched; external packages are not resolved.\n"
           "  test_\\x09\\x0a\\x7f\\x85.py:2:8  import r\xc3\xa9seau\n"
           "  Use --debug (optionally --focus <file>) to inspect resolution attempts.\n"
           "\n"
           "Graph inspection\n"
           "\n"
           "Focus\n"
           "  test_\\x09\\x0a\\x7f\\x85.py\n"
           "\n"
           "Source roots (1)\n"
           "  .\n"
           "\n"
           "Module mappings (1)\n"
           "  test_\\x09\\x0a\\x7f\\x85.py -> test_\\x09\\x0a\\x7f\\x85 [test; 1 dependencies; "
           "0 dependents]\n"
           "\n"
           "Resolved import edges (1)\n"
           "  test_\\x09\\x0a\\x7f\\x85.py -> caf\xc3\xa9.py\n"
           "    via test_\\x09\\x0a\\x7f\\x85.py:1:18  from caf\xc3\xa9 import x\n"
           "\n"
           "Import resolution trace (2)\n"
           "  test_\\x09\\x0a\\x7f\\x85.py:1:18  from caf\xc3\xa9 import x [resolved]\n"
           "    candidates: caf\xc3\xa9, caf\xc3\xa9.x\n"
           "    matched caf\xc3\xa9 -> caf\xc3\xa9.py\n"
           "  test_\\x09\\x0a\\x7f\\x85.py:2:8  import r\xc3\xa9seau [unresolved]\n"
           "    candidates: r\xc3\xa9seau\n"
           "    matches: (none)\n"},
          {{"impact", "core.py"},
           "Impact analysis\n"
           "\n"
           "Changed (1)\n"
           "  core.py\n"
           "\n"
           "Summary\n"
           "  Directly affected modules      3\n"
           "  Transitively affected modules  0\n"
           "  Affected tests                  1\n"
           "\n"
           "Directly affected modules (3)\n"
           "  a\\x1b[31mRED.py\n"
           "  caf\xc3\xa9.py\n"
           "  pkg\\x1b[31m/mod.py\n"
           "\n"
           "Transitively affected modules (0)\n"
           "  (none)\n"
           "\n"
           "Affected tests (1)\n"
           "  test_\\x09\\x0a\\x7f\\x85.py\n"},
          {{"tests", "--affected", test}, "test_\\x09\\x0a\\x7f\\x85.py\n"},
          {{"plan", test},
           "Validation plan\n"
           "\n"
           "Mode\n"
           "  selective\n"
           "\n"
           "Changed files (1)\n"
           "  test_\\x09\\x0a\\x7f\\x85.py\n"
           "\n"
           "Directly affected modules (0)\n"
           "  (none)\n"
           "\n"
           "Transitively affected modules (0)\n"
           "  (none)\n"
           "\n"
           "Selected pytest files (1)\n"
           "  test_\\x09\\x0a\\x7f\\x85.py\n"
           "\n"
           "Full validation required\n"
           "  no\n"
           "\n"
           "Agent validation steps (1)\n"
           "  Step 1\n"
           "    Kind: pytest\n"
           "    Program: pytest\n"
           "    Targets (1)\n"
           "      test_\\x09\\x0a\\x7f\\x85.py\n"},
          {{"why", "core.py", red},
           "a\\x1b[31mRED.py\n"
           "  -> core.py\n"
           "     via a\\x1b[31mRED.py:1:8  import core\n"},
          {{"why", "core.py", test},
           "test_\\x09\\x0a\\x7f\\x85.py\n"
           "  -> caf\xc3\xa9.py\n"
           "     via test_\\x09\\x0a\\x7f\\x85.py:1:18  from caf\xc3\xa9 import x\n"
           "  -> core.py\n"
           "     via caf\xc3\xa9.py:1:8  import core\n"},
          {{"why", red, "core.py"},
           "",
           "error: no dependency path exists from `core.py` to changed file "
           "`a\\x1b[31mRED.py`\n",
           3},
          // JSON escapes only what it must: DEL and C1 controls stay raw.
          {{"tests", "--affected", test, "--json"},
           "{\n"
           "  \"schema_version\": 1,\n"
           "  \"changed\": [\n"
           "    " +
               json_test +
               "\n"
               "  ],\n"
               "  \"affected_tests\": [\n"
               "    " +
               json_test +
               "\n"
               "  ],\n"
               "  \"attributions\": [\n"
               "    {\n"
               "      \"affected\": " +
               json_test +
               ",\n"
               "      \"caused_by\": [\n"
               "        " +
               json_test +
               "\n"
               "      ]\n"
               "    }\n"
               "  ]\n"
               "}\n"},
      });
}

// A parent may hand over its pipes non-blocking; a full pipe then makes
// us wait, not fail, however slowly it is read.
TEST(EndToEnd, NonBlockingOutputIsWrittenWhole) {
  TempGitRepo repo;
  repo.write("core.py", "");
  // A thousand modules that each import core make the debug reports long enough to fill a pipe
  // many times over.
  for (int i = 0; i < 1000; ++i) {
    char name[16];
    // m%04d.py gives eight characters, such as m0007.py, which fit with the terminator in sixteen.
    std::snprintf(name, sizeof name, "m%04d.py", i);
    repo.write(name, "import core\n");
  }
  repo.commit("many");
  for (const Args& args : {Args{"graph", "--debug", "--all"}, Args{"graph", "--debug", "--json"}}) {
    const std::string context = ::testing::PrintToString(args);
    // An ordinary run gives the reference output to compare against.
    const Finished expected = run_kelvon(args, {.cwd = repo.root()});
    ASSERT_EQ(expected.status, 0) << context;
    // More than twice 65536 bytes, the default pipe capacity on Linux, so the slow reader below
    // finds the pipe full more than once.
    ASSERT_GT(expected.out.size(), 2u * 65536) << context;
    // Pipes handed over non-blocking and read with a 2 ms pause between reads, so the writes keep
    // meeting a full pipe.
    const Finished slow = run_kelvon(
        args,
        {.cwd = repo.root(), .non_blocking = true, .read_pause = std::chrono::milliseconds(2)});
    EXPECT_EQ(slow.status, 0) << context;
    EXPECT_EQ(slow.err, "") << context;
    // == inside EXPECT_TRUE keeps a failure from printing two outputs of over 128 KiB; the two
    // sizes are printed instead.
    EXPECT_TRUE(slow.out == expected.out)
        << context << ": " << slow.out.size() << " bytes of " << expected.out.size();
  }
}

}  // namespace
}  // namespace kelvon
