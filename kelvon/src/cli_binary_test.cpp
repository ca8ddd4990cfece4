// The command line end to end: the built binary run as a child process,
// its streams and exit status captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/kelvon_binary.h"
#include "testing/temp_tree.h"

namespace {

using kelvon::testing::Args;
using kelvon::testing::Finished;
using kelvon::testing::run_kelvon;
using kelvon::testing::Sink;
using kelvon::testing::Spawn;

// Everything before the first newline; with no newline, find returns npos and substr keeps the
// whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Expected outputs come from other runs of the binary, so these cases pin only that each spelling
// reaches the same text as the canonical one; the exact layout is pinned in RootAndWhyHelpLayout.
TEST(CliBinary, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const std::string root_help = run_kelvon({"--help"}).out;
  // The root description as first line ties root_help to the root, so a wrong canonical run cannot
  // make the cases below agree with it by accident.
  ASSERT_EQ(first_line(root_help), "Explain what follows from a Python code change");
  struct Case {
    Args args;
    std::string out;
  };
  // Some lines also break our own conventions, such as `--root` without a value, `--root` twice or
  // `--changed=x` on a flag; they still succeed because prepare_arguments hands CLI11 the line
  // without the tokens at fault. Files together with `--changed` is CLI11's own exclusion, and
  // help still wins over it.
  const Case cases[] = {
      {{"-h"}, root_help},
      {{"help"}, root_help},
      {{"--root", "r", "--help"}, root_help},
      {{"-V"}, "kelvon 0.3.0\n"},
      {{"--version"}, "kelvon 0.3.0\n"},
      {{"help", "impact"}, run_kelvon({"impact", "--help"}).out},
      {{"impact", "-h"}, run_kelvon({"impact", "--help"}).out},
      // Help wins over the rules the rest of the line breaks.
      {{"impact", "a.py", "--changed", "--help"}, run_kelvon({"impact", "--help"}).out},
      {{"impact", "--changed", "--changed=x", "--help"}, run_kelvon({"impact", "--help"}).out},
      {{"--root", "--help"}, root_help},
      {{"--root", "a", "--root", "b", "-V"}, "kelvon 0.3.0\n"},
  };
  // Status, exact standard output and an empty standard error are each checked; the printed
  // argument list names the failing case.
  for (const Case& c : cases) {
    const Finished run = run_kelvon(c.args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "") << ::testing::PrintToString(c.args);
  }
}

// The root requires a command, yet an empty line gets the full root help rather than a one-line
// error, on standard error with status 2.
TEST(CliBinary, NoArgumentShowsTheRootHelpOnStandardErrorWithStatusTwo) {
  const Finished run = run_kelvon({});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, run_kelvon({"--help"}).out);
}

// Only the shape is checked here: status 2, an `error: ` prefix and the usage of the command in
// which the fault arose; wording is left to RejectedLinesNeverReachGit.
TEST(CliBinary, UsageErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    Args args;
    std::string usage;  // the usage line that must follow the message
  };
  const std::string impact =
      "Usage: kelvon impact [OPTIONS] (<FILE>... | --changed | --git-diff <BASE>)";
  const std::string plan =
      "Usage: kelvon plan [OPTIONS] (<FILE>... | --changed | --git-diff <BASE>)";
  const std::string graph = "Usage: kelvon graph [OPTIONS]";
  const std::string tests = "Usage: kelvon tests [OPTIONS] --affected [<FILE>...]";
  const std::string why = "Usage: kelvon why [OPTIONS] <CHANGED_FILE> <AFFECTED_FILE>";
  const std::string root = "Usage: kelvon [OPTIONS] <COMMAND>";
  // `-V` after a command name is that command's error, because the version flag is set on the root
  // only. Empty strings fail the non-empty path check; `\xff` is not valid UTF-8 and fails the
  // check on `--git-diff`. `graph impact` gives graph an extra argument, not a second command.
  const Case cases[] = {
      {{"--root", "repo"}, root},
      {{"bogus"}, root},
      {{"--root"}, root},
      {{"graph", "-V"}, graph},
      {{"impact", "--version"}, impact},
      {{"impact"}, impact},
      {{"impact", "a.py", "--changed"}, impact},
      {{"impact", "--changed", "--git-diff", "main"}, impact},
      {{"plan"}, plan},
      {{"plan", "a.py", "--git-diff", "main"}, plan},
      {{"graph", "--all", "--json"}, graph},
      {{"impact", "a.py", "--all", "--json"}, impact},
      {{"plan", "a.py", "--all"}, plan},
      {{"graph", "--focus", "x.py"}, graph},
      {{"graph", "impact"}, graph},
      {{"tests"}, tests},
      {{"tests", "--changed"}, tests},
      {{"why", "a.py"}, why},
      {{"why"}, why},
      {{"why", "a.py", "t.py", "--changed", "--git-diff", "main"}, why},
      {{"why", "a.py", "t.py", "u.py"}, why},
      {{"impact", ""}, impact},
      {{"--root", "", "graph"}, graph},
      {{"graph", "--debug", "--focus", ""}, graph},
      {{"tests", "--affected", ""}, tests},
      {{"why", "", "t.py"}, why},
      {{"impact", "--git-diff", "\xff"}, impact},
      {{"help", "bogus"}, "Usage: kelvon help [OPTIONS] [COMMAND]"},
  };
  for (const Case& c : cases) {
    const Finished run = run_kelvon(c.args);
    const std::string context = ::testing::PrintToString(c.args) + "\n" + run.err;
    EXPECT_EQ(run.status, 2) << context;
    EXPECT_EQ(run.out, "") << context;
    EXPECT_TRUE(run.err.starts_with("error: ")) << context;
    // The blank line before the usage and the newline after it make this match the usage block
    // only, not the same text quoted inside a message.
    EXPECT_NE(run.err.find("\n\n" + c.usage + "\n"), std::string::npos) << context;
  }
}

// A line broken by our own conventions is rejected before anything runs:
// the `git` found on PATH here only leaves a mark. Each error has the shape
// of any other usage error.
TEST(CliBinary, RejectedLinesNeverReachGit) {
  const kelvon::testing::TempTree tree;
  const std::filesystem::path mark = tree.path("git-was-run");
  // A git script that appends to the mark file and exits 1; with PATH holding only the tree's bin
  // directory, any lookup of git finds it, and owner_all makes it executable.
  const std::filesystem::path git =
      tree.write("bin/git", "#!/bin/sh\n: >> '" + mark.string() + "'\nexit 1\n");
  std::filesystem::permissions(git, std::filesystem::perms::owner_all);
  const Spawn how{.cwd = tree.root(), .env = {"PATH=" + tree.path("bin").string()}};

  struct Case {
    Args args;
    std::string message;
    std::string command;
  };
  // Each case breaks one convention from cli_arguments.h; `command` is where the first fault
  // arose. `--root --changed` is a root fault because no command name has been read yet, and after
  // `--` the token `a.py` is positional, which tests does not take.
  const Case cases[] = {
      {{"impact", "--git-diff", "--changed"},
       "--git-diff requires a value; '--changed' is not taken as one",
       "impact"},
      {{"--root", "--changed", "plan", "--changed"},
       "--root requires a value; '--changed' is not taken as one",
       ""},
      {{"why", "a.py", "t.py", "--git-diff", "--json"},
       "--git-diff requires a value; '--json' is not taken as one",
       "why"},
      {{"--root", "a", "plan", "--changed", "--root", "b"},
       "--root was given more than once",
       "plan"},
      {{"tests", "--affected", "--changed", "--changed"},
       "--changed was given more than once",
       "tests"},
      {{"impact", "--changed=false"}, "--changed takes no value", "impact"},
      {{"tests", "--affected", "--changed", "--", "a.py"}, "unexpected argument: 'a.py'", "tests"},
  };
  const std::string usage_tail = " [OPTIONS] (<FILE>... | --changed | --git-diff <BASE>)";
  const std::map<std::string, std::string> usages = {
      {"", "Usage: kelvon [OPTIONS] <COMMAND>"},
      {"impact", "Usage: kelvon impact" + usage_tail},
      {"plan", "Usage: kelvon plan" + usage_tail},
      {"tests", "Usage: kelvon tests [OPTIONS] --affected [<FILE>...]"},
      {"why", "Usage: kelvon why [OPTIONS] <CHANGED_FILE> <AFFECTED_FILE>"},
  };
  for (const Case& c : cases) {
    const Finished run = run_kelvon(c.args, how);
    // An empty `command` means the root: the path is plain `kelvon` and the root usage is looked
    // up.
    const std::string path = c.command.empty() ? "kelvon" : "kelvon " + c.command;
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "");
    // The whole of standard error is compared, so the message, the two blank lines and the help
    // hint are all pinned.
    EXPECT_EQ(run.err, "error: " + c.message + "\n\n" + usages.at(c.command) + "\n\nRun '" + path +
                           " --help' for more information.\n");
    EXPECT_FALSE(std::filesystem::exists(mark)) << ::testing::PrintToString(c.args);
  }

  // The same line, mended, does run it.
  EXPECT_EQ(run_kelvon({"impact", "--git-diff=--changed"}, how).status, 3);
  EXPECT_TRUE(std::filesystem::exists(mark));
}

// The program name in help and errors comes from the definition, not from argv[0]; the help must
// not contain the executable's name anywhere.
TEST(CliBinary, ProgramNameIsKelvonWhateverTheExecutableIsCalled) {
  const Finished help = run_kelvon({"impact", "--help"}, {.argv0 = "/opt/tools/kv"});
  EXPECT_NE(help.out.find("\nUsage: kelvon impact [OPTIONS]"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("kv"), std::string::npos) << help.out;

  const Finished error = run_kelvon({"graph", "--bogus"}, {.argv0 = "other"});
  EXPECT_EQ(error.status, 2);
  EXPECT_NE(error.err.find("\nUsage: kelvon graph [OPTIONS]\n"), std::string::npos) << error.err;

  EXPECT_EQ(run_kelvon({"-V"}, {.argv0 = "other"}).out, "kelvon 0.3.0\n");
}

// Each command's help shows the texts of its definition unchanged, one
// argument per line, and ends with its examples.
TEST(CliBinary, CommandHelpShowsItsTexts) {
  struct Case {
    std::string command;
    std::string about;
    std::vector<std::string> arguments;  // form, then its help text; `--root` follows
    std::string examples;
  };
  const Case cases[] = {
      {"graph",
       "Build and summarize the local import graph",
       {"--json", "Emit stable, schema-versioned JSON", "--all",
        "Show every human-readable unresolved import and debug result; incompatible with --json",
        "--debug", "Show module mappings, resolved edges, and import-resolution traces",
        "--focus <FILE>", "Restrict debug inspection to one indexed Python file; requires --debug"},
       "Examples:\n  kelvon graph\n  kelvon graph --debug\n  kelvon graph --json\n"},
      {"impact",
       "Calculate file-level blast radius from a path or Git changes",
       {"[FILE]...",
        "Changed Python files, relative to the repository root; incompatible with --changed and "
        "--git-diff",
        "--changed", "Analyze staged, unstaged, and untracked Python changes against HEAD",
        "--git-diff <BASE>",
        "Analyze Python changes since the merge base with this Git revision instead of explicit "
        "files",
        "--json", "Emit stable, schema-versioned JSON", "--all",
        "Show every human-readable result; incompatible with --json"},
       "Examples:\n  kelvon impact src/payments/service.py\n  kelvon impact --changed --json\n"
       "  kelvon impact --git-diff main --json\n"},
      {"plan",
       "Create a deterministic pytest validation plan from a path or Git changes",
       {"[FILE]...",
        "Changed Python files, relative to the repository root; incompatible with --changed and "
        "--git-diff",
        "--changed", "Analyze staged, unstaged, and untracked Python changes against HEAD",
        "--git-diff <BASE>",
        "Analyze Python changes since the merge base with this Git revision instead of explicit "
        "files",
        "--json", "Emit the agent-facing, schema-version-1 JSON plan"},
       "Examples:\n  kelvon plan src/payments/service.py\n"
       "  kelvon plan src/payments/service.py src/payments/stripe.py --json\n"
       "  kelvon plan --changed --json\n  kelvon plan --git-diff main --json\n"},
      {"tests",
       "Select pytest-style files affected by a path or Git changes",
       {"--affected [<FILE>...]", "Select affected tests, optionally for changed Python files",
        "--changed", "Analyze staged, unstaged, and untracked Python changes against HEAD",
        "--git-diff <BASE>", "Analyze Python changes since the merge base with this Git revision",
        "--json", "Emit stable, schema-versioned JSON"},
       "Examples:\n  kelvon tests --affected src/payments/service.py\n"
       "  kelvon tests --affected --changed\n  kelvon tests --affected --git-diff main --json\n"},
      {"why",
       "Explain why an affected file depends on a changed file",
       {"<CHANGED_FILE>", "Changed dependency, relative to the repository root", "<AFFECTED_FILE>",
        "Affected dependent, relative to the repository root", "--changed",
        "Require the changed path to be among Git changes against HEAD", "--git-diff <BASE>",
        "Require the changed path to be among changes since this Git merge base", "--json",
        "Emit stable, schema-versioned JSON"},
       "Examples:\n  kelvon why src/payments/service.py tests/test_service.py\n"
       "  kelvon why src/payments/service.py tests/test_service.py --changed\n"
       "  kelvon why src/payments/service.py tests/test_service.py --git-diff main --json\n"},
  };
  for (const Case& c : cases) {
    const std::string help = run_kelvon({c.command, "--help"}).out;
    EXPECT_EQ(first_line(help), c.about);
    EXPECT_TRUE(help.ends_with("\n\n" + c.examples)) << help;
    // `--root` goes last because add_root_option is called after each command's own arguments,
    // with the same kRootHelp everywhere.
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(),
                     {"--root <PATH>",
                      "Repository root to analyze; every Git-aware command discovers it when "
                      "omitted"});
    size_t at = 0;
    for (size_t i = 0; i + 1 < arguments.size(); i += 2) {
      // Two spaces on each side match a form as it sits in its column, so `--git-diff` alone
      // cannot match inside `--git-diff <BASE>`; starting at `at` makes the test fail when
      // arguments appear out of order.
      const size_t form = help.find("  " + arguments[i] + "  ", at);
      ASSERT_NE(form, std::string::npos) << c.command << ": " << arguments[i] << "\n" << help;
      // Skips the padding that aligns the texts; for graph's `--json`, form points at its two
      // leading spaces and text lands on the first letter of its description.
      const size_t text = help.find_first_not_of(' ', form + 2 + arguments[i].size());
      const size_t end = help.find('\n', text);
      // Taking the text up to the newline requires each help text to stay on one unwrapped line.
      EXPECT_EQ(help.substr(text, end - text), arguments[i + 1]) << c.command;
      at = end;  // arguments appear in their defined order
    }
  }
  EXPECT_TRUE(
      run_kelvon({"--help"})
          .out.ends_with("\n\nRun 'kelvon help <COMMAND>' for command-specific options.\n"));
}

// The layout is ours; these two pin it so that a change is deliberate.
TEST(CliBinary, RootAndWhyHelpLayout) {
  // `--root` has no short name, so it is indented past the `-h, ` column; help is listed last
  // among the commands because it is added last.
  EXPECT_EQ(run_kelvon({"--help"}).out,
            "Explain what follows from a Python code change\n"
            "\n"
            "Usage: kelvon [OPTIONS] <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  graph   Build and summarize the local import graph\n"
            "  impact  Calculate file-level blast radius from a path or Git changes\n"
            "  plan    Create a deterministic pytest validation plan from a path or Git changes\n"
            "  tests   Select pytest-style files affected by a path or Git changes\n"
            "  why     Explain why an affected file depends on a changed file\n"
            "  help    Show the help of kelvon or of one of its commands\n"
            "\n"
            "Options:\n"
            "      --root <PATH>  Repository root to analyze; every Git-aware command discovers "
            "it when omitted\n"
            "  -h, --help         Show help\n"
            "  -V, --version      Show version\n"
            "\n"
            "Run 'kelvon help <COMMAND>' for command-specific options.\n");
  // why's own options come in defined order, then `--root`, then help; its footer is the examples
  // alone, without the root's closing hint.
  EXPECT_EQ(run_kelvon({"why", "--help"}).out,
            "Explain why an affected file depends on a changed file\n"
            "\n"
            "Usage: kelvon why [OPTIONS] <CHANGED_FILE> <AFFECTED_FILE>\n"
            "\n"
            "Arguments:\n"
            "  <CHANGED_FILE>         Changed dependency, relative to the repository root\n"
            "  <AFFECTED_FILE>        Affected dependent, relative to the repository root\n"
            "\n"
            "Options:\n"
            "      --changed          Require the changed path to be among Git changes against "
            "HEAD\n"
            "      --git-diff <BASE>  Require the changed path to be among changes since this Git "
            "merge base\n"
            "      --json             Emit stable, schema-versioned JSON\n"
            "      --root <PATH>      Repository root to analyze; every Git-aware command "
            "discovers it when omitted\n"
            "  -h, --help             Show help\n"
            "\n"
            "Examples:\n"
            "  kelvon why src/payments/service.py tests/test_service.py\n"
            "  kelvon why src/payments/service.py tests/test_service.py --changed\n"
            "  kelvon why src/payments/service.py tests/test_service.py --git-diff main --json\n");
}

TEST(CliBinary, UnwritableStreamsNeverEndTheProcessAbnormally) {
  // Help that cannot be shown is a failed write, not a success.
  for (Sink sink : {Sink::Closed, Sink::BrokenPipe}) {
    // With standard output closed or a broken pipe, the help write fails; the failure is reported
    // on standard error and the exit status is 1.
    const Finished run = run_kelvon({"--help"}, {.out = sink});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("error: unable to write command output: ")) << run.err;
    // The only newline is the last character, so the error is a single line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  EXPECT_NE(run_kelvon({"--help"}, {.out = Sink::BrokenPipe}).err.find("Broken pipe"),
            std::string::npos);

  // A usage error keeps its status when its message cannot be written.
  for (Sink sink : {Sink::Closed, Sink::BrokenPipe}) {
    // A usage error whose message cannot be written still exits 2, not the write-failure 1.
    EXPECT_EQ(run_kelvon({"impact"}, {.err = sink}).status, 2);
    // When both streams fail, help's failed write gives 1 even though that error cannot be
    // reported either.
    EXPECT_EQ(run_kelvon({"--help"}, {.out = sink, .err = sink}).status, 1);
  }
}

}  // namespace
