/*
 * Tests `parse_command_line` case by case from tables of argument lists. Accepted lines are
 * compared with a whole expected `Cli`, and `PrintTo` makes the difference readable when they do
 * not match. `--root` is checked on both sides of each command, and values that look like CLI11
 * syntax must arrive unchanged. Rejected lines must fail on stderr with status 2 and a first line
 * that names the problem. A final test checks that an option the root does not know, placed before
 * the command, shows the root's usage.
 */
#include "cli_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvon::cli {

// Readable failures: the fields that differ show by name.
void PrintTo(const Cli& cli, std::ostream* os) {
  // Joins paths as `[a.py, b.py]`; the size check adds a separator only after something has
  // followed the opening bracket.
  auto paths = [](const std::vector<std::filesystem::path>& list) {
    std::string text = "[";
    for (const auto& p : list) {
      if (text.size() > 1) text += ", ";
      text += p.string();
    }
    return text + "]";
  };
  // Prints `none` for an empty optional and the value otherwise. It serves both the path and the
  // string optionals, since either converts to a path.
  auto opt = [](const auto& value) {
    std::string text = "none";
    if (value) text = std::filesystem::path(*value).string();
    return text;
  };
  *os << "root=" << opt(cli.root) << " ";
  // One branch per command alternative. `Impact` and `Plan` have the same fields and share a
  // branch, and the final branch takes `Why`. Only the printing depends on this; whether two
  // values match is decided by comparing the `Cli` itself.
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, CliCommand::Graph>) {
          *os << "graph json=" << c.json << " all=" << c.all << " debug=" << c.debug
              << " focus=" << opt(c.focus);
        } else if constexpr (std::is_same_v<T, CliCommand::Impact> ||
                             std::is_same_v<T, CliCommand::Plan>) {
          *os << "impact/plan files=" << paths(c.source.files) << " changed=" << c.source.changed
              << " git_diff=" << opt(c.source.git_diff) << " json=" << c.json;
        } else if constexpr (std::is_same_v<T, CliCommand::Tests>) {
          *os << "tests affected=" << paths(c.affected) << " changed=" << c.changed
              << " git_diff=" << opt(c.git_diff) << " json=" << c.json;
        } else {
          *os << "why " << c.changed_file << " " << c.affected_file << " changed=" << c.changed
              << " git_diff=" << opt(c.git_diff) << " json=" << c.json;
        }
      },
      cli.command.value);
}

namespace {

using Args = std::vector<std::string>;
using Paths = std::vector<std::filesystem::path>;

// The parser ignores the first element, so the program name goes in front. A failed parse is
// recorded as a non-fatal failure with the parser's text and returns a default `graph` Cli, so the
// caller's comparison fails as well while the remaining cases still run.
Cli parse(Args args) {
  args.insert(args.begin(), "kelvon");
  std::expected<Cli, ParserExit> parsed = parse_command_line(args);
  if (!parsed) {
    ADD_FAILURE() << "parse failed: " << parsed.error().text;
    return Cli{.root = std::nullopt, .command = {CliCommand::Graph{}}};
  }
  return *parsed;
}

// Builds an expected `Cli`; `std::nullopt` means a run without `--root`.
Cli cli(std::optional<std::filesystem::path> root, CliCommand::Variant command) {
  return Cli{.root = std::move(root), .command = {std::move(command)}};
}

// A change source with explicit files only; its other members keep their defaults.
ChangeSource files(Paths paths) { return ChangeSource{.files = std::move(paths)}; }

TEST(CliParser, CommandLinesBecomeTheirCli) {
  struct Case {
    Args args;
    Cli expected;
  };
  // Positionals keep the order in which they were typed, so `b.py` stays before `a.py` even with
  // options between them. Repeated `--affected` extends one list (`a.py`, `b.py`, `c.py`), and a
  // bare `--affected` gives an empty list.
  const Case cases[] = {
      {{"graph"}, cli(std::nullopt, CliCommand::Graph{})},
      {{"graph", "--debug", "--focus", "x.py", "--all"},
       cli(std::nullopt, CliCommand::Graph{.all = true, .debug = true, .focus = "x.py"})},
      {{"graph", "--json"}, cli(std::nullopt, CliCommand::Graph{.json = true})},
      {{"impact", "b.py", "a.py"},
       cli(std::nullopt, CliCommand::Impact{.source = files({"b.py", "a.py"})})},
      {{"impact", "a.py", "--json", "b.py"},
       cli(std::nullopt, CliCommand::Impact{.source = files({"a.py", "b.py"}), .json = true})},
      {{"impact", "--changed", "--all"},
       cli(std::nullopt, CliCommand::Impact{.source = {.changed = true}, .all = true})},
      {{"impact", "--git-diff", "main"},
       cli(std::nullopt, CliCommand::Impact{.source = {.git_diff = "main"}})},
      {{"plan", "--git-diff=origin/main", "--json"},
       cli(std::nullopt, CliCommand::Plan{.source = {.git_diff = "origin/main"}, .json = true})},
      {{"plan", "src/a.py"}, cli(std::nullopt, CliCommand::Plan{.source = files({"src/a.py"})})},
      {{"tests", "--affected", "--changed"}, cli(std::nullopt, CliCommand::Tests{.changed = true})},
      {{"tests", "--affected", "a.py", "b.py"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"a.py", "b.py"}})},
      {{"tests", "--affected", "a.py", "--json", "--affected", "--affected", "b.py", "c.py"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"a.py", "b.py", "c.py"}, .json = true})},
      {{"tests", "--affected=a.py", "--git-diff", "main"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"a.py"}, .git_diff = "main"})},
      // The parser lets this through; the runner rejects the combination.
      {{"tests", "--affected", "a.py", "--changed"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"a.py"}, .changed = true})},
      {{"tests", "--affected"}, cli(std::nullopt, CliCommand::Tests{})},
      {{"why", "a.py", "t.py"},
       cli(std::nullopt, CliCommand::Why{.changed_file = "a.py", .affected_file = "t.py"})},
      {{"why", "--changed", "a.py", "t.py", "--json"},
       cli(std::nullopt,
           CliCommand::Why{
               .changed_file = "a.py", .affected_file = "t.py", .changed = true, .json = true})},
      {{"why", "a.py", "--git-diff", "main", "t.py"},
       cli(std::nullopt,
           CliCommand::Why{.changed_file = "a.py", .affected_file = "t.py", .git_diff = "main"})},
  };
  // The arguments are streamed with each failure so that the failing case can be found.
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CliParser, RootIsAcceptedBeforeOrAfterTheCommand) {
  // `--root` is accepted before the command, after its positionals, or attached with `=` between
  // them, and all three give the same `Cli`.
  const Cli expected = cli("repo", CliCommand::Impact{.source = files({"a.py"})});
  EXPECT_EQ(parse({"--root", "repo", "impact", "a.py"}), expected);
  EXPECT_EQ(parse({"impact", "a.py", "--root", "repo"}), expected);
  EXPECT_EQ(parse({"impact", "--root=repo", "a.py"}), expected);

  // Each remaining command gets the least it needs to parse: `tests` adds `--affected`, `why` adds
  // two files, `plan` adds `--changed`, and `graph` adds nothing.
  for (const char* command : {"graph", "plan", "tests", "why"}) {
    Args args = {"--root", "r", command};
    if (std::string(command) == "tests") args.push_back("--affected");
    if (std::string(command) == "why") args.insert(args.end(), {"a.py", "t.py"});
    if (std::string(command) == "plan") args.push_back("--changed");
    // The same line with `--root r` moved to the end: `--root r why a.py t.py` becomes `why a.py
    // t.py --root r`.
    Args after(args.begin() + 2, args.end());
    after.insert(after.end(), {"--root", "r"});
    EXPECT_EQ(parse(args).root, std::filesystem::path("r")) << command;
    EXPECT_EQ(parse(after).root, std::filesystem::path("r")) << command;
  }
}

// Values that CLI11 would otherwise reinterpret reach the Cli as typed.
TEST(CliParser, ValuesAreTakenLiterally) {
  struct Case {
    Args args;
    Cli expected;
  };
  // Bracket lists, `++` and `{}` each stay a single value. After `--` every token is a positional,
  // options and command names included. A value attached with `=` keeps a leading `-`. An attached
  // empty `--git-diff=` gives an empty base, while an empty path is a usage error in the next
  // test.
  const Case cases[] = {
      {{"impact", "[a,b]", "[]", "++"},
       cli(std::nullopt, CliCommand::Impact{.source = files({"[a,b]", "[]", "++"})})},
      {{"impact", "a.py", "--", "-b.py", "--json", "graph"},
       cli(std::nullopt,
           CliCommand::Impact{.source = files({"a.py", "-b.py", "--json", "graph"})})},
      {{"why", "--", "-a.py", "--changed"},
       cli(std::nullopt, CliCommand::Why{.changed_file = "-a.py", .affected_file = "--changed"})},
      // Attached with '=', a value may begin with '-'.
      {{"impact", "--git-diff=-x"},
       cli(std::nullopt, CliCommand::Impact{.source = {.git_diff = "-x"}})},
      {{"impact", "--git-diff=--changed"},
       cli(std::nullopt, CliCommand::Impact{.source = {.git_diff = "--changed"}})},
      {{"--root=-dir", "graph", "--debug", "--focus=-"},
       cli("-dir", CliCommand::Graph{.debug = true, .focus = "-"})},
      {{"tests", "--affected=-a.py", "b.py"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"-a.py", "b.py"}})},
      {{"impact", "--", "--odd.py"},
       cli(std::nullopt, CliCommand::Impact{.source = files({"--odd.py"})})},
      // A lone '-' as a positional is a path like any other; we read no
      // file names from standard input.
      {{"impact", "-"}, cli(std::nullopt, CliCommand::Impact{.source = files({"-"})})},
      {{"tests", "--affected", "a.py", "--"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"a.py"}})},
      {{"impact", "--git-diff", "[x]"},
       cli(std::nullopt, CliCommand::Impact{.source = {.git_diff = "[x]"}})},
      {{"tests", "--affected", "[a,b]", "++"},
       cli(std::nullopt, CliCommand::Tests{.affected = {"[a,b]", "++"}})},
      {{"tests", "--affected=[a,b]"}, cli(std::nullopt, CliCommand::Tests{.affected = {"[a,b]"}})},
      // Path values need not be UTF-8; a Git revision is text and may be empty.
      {{"--root", "r\xff", "impact", "caf\xe9.py"},
       cli("r\xff", CliCommand::Impact{.source = files({"caf\xe9.py"})})},
      {{"impact", "--git-diff="},
       cli(std::nullopt, CliCommand::Impact{.source = {.git_diff = ""}})},
      {{"graph", "--debug", "--focus", "{}"},
       cli(std::nullopt, CliCommand::Graph{.debug = true, .focus = "{}"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CliParser, UsageErrorsNameTheProblem) {
  struct Case {
    Args args;
    std::string message;
  };
  // Grouped by rule: missing or conflicting change sources and required arguments; unknown
  // arguments, reported ahead of a command's own rules; empty paths and a Git base that is not
  // UTF-8; a separate token starting with `-`, which is never taken as a value; options other than
  // `--affected`, which may be given at most once; flags given any `=` value; dash tokens that
  // name no option; and tokens after `--` that the command cannot take. Several extra arguments go
  // into one message, quoted one by one, as in `'c' '[d]'`.
  const Case cases[] = {
      {{"--root", "r"}, "error: A subcommand is required\n"},
      {{"impact"}, "error: one of <FILE>..., --changed or --git-diff <BASE> is required\n"},
      {{"plan", "a.py", "--git-diff", "main"}, "error: FILE excludes --git-diff\n"},
      {{"impact", "--changed", "--git-diff", "main"}, "error: --changed excludes --git-diff\n"},
      {{"graph", "--focus", "x.py"}, "error: --focus requires --debug\n"},
      {{"tests", "--changed"}, "error: --affected is required\n"},
      {{"why", "a.py"}, "error: AFFECTED_FILE is required\n"},
      {{"impact", "a.py", "--bogus"}, "error: unexpected argument: '--bogus'\n"},
      // An unknown argument is reported before a rule the command breaks.
      {{"impact", "--bogus"}, "error: unexpected argument: '--bogus'\n"},
      {{"why", "a", "b", "c", "[d]"}, "error: unexpected arguments: 'c' '[d]'\n"},
      {{"plan", "a.py", "--all"}, "error: unexpected argument: '--all'\n"},
      {{"impact", "--", ""}, "error: FILE: a path must not be empty\n"},
      {{"--root=", "graph"}, "error: --root: a path must not be empty\n"},
      {{"graph", "--debug", "--focus="}, "error: --focus: a path must not be empty\n"},
      {{"tests", "--affected", "a.py", ""}, "error: --affected: a path must not be empty\n"},
      {{"why", "a.py", ""}, "error: AFFECTED_FILE: a path must not be empty\n"},
      {{"tests", "--affected", "--git-diff", "ma\xffin"},
       "error: --git-diff: the value must be valid UTF-8\n"},
      {{"impact", "\xff", "--bogus\xff"}, "error: unexpected argument: '--bogus\xEF\xBF\xBD'\n"},
      {{"help", "bogus"}, "error: unrecognized command 'bogus'\n"},
      {{"impact", "a.py", "--x\x1b[31m\t\xc2\x85"},
       "error: unexpected argument: '--x\\x1b[31m\\x09\\x85'\n"},

      // A separate token that begins with '-' is never an option's value.
      {{"impact", "--git-diff", "--changed"},
       "error: --git-diff requires a value; '--changed' is not taken as one\n"},
      {{"--root", "--json", "graph"},
       "error: --root requires a value; '--json' is not taken as one\n"},
      {{"impact", "--root", "-dir", "a.py"},
       "error: --root requires a value; '-dir' is not taken as one\n"},
      {{"graph", "--debug", "--focus", "-"},
       "error: --focus requires a value; '-' is not taken as one\n"},
      {{"impact", "--git-diff", "--", "main"},
       "error: --git-diff requires a value; '--' is not taken as one\n"},
      {{"why", "a.py", "t.py", "--git-diff"}, "error: --git-diff requires a value\n"},
      {{"--root"}, "error: --root requires a value\n"},
      // It ends the values of `--affected` and stands on its own.
      {{"tests", "--affected", "a.py", "-"}, "error: unexpected argument: '-'\n"},
      {{"tests", "--affected", "---a.py"}, "error: unexpected argument: '---a.py'\n"},
      {{"tests", "--affected", "-a.py"}, "error: unexpected argument: '-a.py'\n"},

      // Options other than `--affected` are given once, `--root` counting
      // on both sides of the command name.
      {{"--root", "a", "--root", "b", "graph"}, "error: --root was given more than once\n"},
      {{"--root", "a", "impact", "--root", "b", "x.py"},
       "error: --root was given more than once\n"},
      {{"impact", "x.py", "--root=a", "--root", "b"}, "error: --root was given more than once\n"},
      {{"graph", "--json", "--json"}, "error: --json was given more than once\n"},
      {{"impact", "--changed", "--changed"}, "error: --changed was given more than once\n"},
      {{"tests", "--affected", "--changed", "--changed"},
       "error: --changed was given more than once\n"},
      {{"why", "a.py", "t.py", "--git-diff", "x", "--git-diff", "y"},
       "error: --git-diff was given more than once\n"},
      {{"graph", "--debug", "--focus", "a.py", "--focus=b.py"},
       "error: --focus was given more than once\n"},

      // A flag takes no value, not even an empty one.
      {{"impact", "--changed=true"}, "error: --changed takes no value\n"},
      {{"impact", "--changed=false"}, "error: --changed takes no value\n"},
      {{"impact", "--changed="}, "error: --changed takes no value\n"},
      {{"graph", "--debug=1"}, "error: --debug takes no value\n"},
      {{"--help=x"}, "error: --help takes no value\n"},
      {{"graph", "--help="}, "error: --help takes no value\n"},
      {{"--version=1"}, "error: --version takes no value\n"},
      {{"-h=1"}, "error: unexpected argument: '-h=1'\n"},

      // A token that begins with '-' and names no option is never a
      // positional, a number included, nor a cluster of short flags.
      {{"impact", "-5"}, "error: unexpected argument: '-5'\n"},
      {{"why", "-1", "-2"}, "error: unexpected argument: '-1'\n"},
      {{"impact", "-hx"}, "error: unexpected argument: '-hx'\n"},

      // After "--" every token is positional, and `tests` takes none.
      {{"tests", "--affected", "--", "a.py"}, "error: unexpected argument: 'a.py'\n"},
      {{"tests", "--affected", "a.py", "--", "b.py", "--json"},
       "error: unexpected arguments: 'b.py' '--json'\n"},
      {{"graph", "--", "--json"}, "error: unexpected argument: '--json'\n"},
      {{"--", "graph"}, "error: unexpected argument: 'graph'\n"},
  };
  for (const Case& c : cases) {
    // The line is built here rather than through `parse`, because that helper would report the
    // expected failure as a test failure.
    Args args = c.args;
    args.insert(args.begin(), "kelvon");
    std::expected<Cli, ParserExit> parsed = parse_command_line(args);
    // Stops the test on an unexpected success, since `error()` must not be read then.
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.args);
    // A usage error always goes to stderr with status 2, whatever rule failed.
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().stream, ParserExit::Stream::Stderr);
    const std::string& text = parsed.error().text;
    // Only the first line is compared, up to and including its line feed: `error: X\n\nUsage...`
    // gives `error: X\n`. The usage and hint lines after it are not checked here. A text with no
    // line feed gives an empty prefix, because npos plus one wraps to 0, so that case fails.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.message) << ::testing::PrintToString(c.args);
  }
}

// An option the root does not know is the root's fault, even when the
// command named after it has one of that name.
TEST(CliParser, UnknownOptionBeforeTheCommandShowsTheRootUsage) {
  // `--json` belongs to `graph` but not to the root, and `--Root` differs from `--root` only in
  // case. Placed before `graph`, either must bring the root's usage line rather than the
  // command's.
  for (const Args& args :
       {Args{"kelvon", "--json", "graph"}, Args{"kelvon", "--Root", ".", "graph"}}) {
    std::expected<Cli, ParserExit> parsed = parse_command_line(args);
    ASSERT_FALSE(parsed);
    // The line feeds on both sides require the usage to stand as a line of its own.
    EXPECT_NE(parsed.error().text.find("\nUsage: kelvon [OPTIONS] <COMMAND>\n"), std::string::npos)
        << parsed.error().text;
  }
}

}  // namespace
}  // namespace kelvon::cli
