/*
 * Defines kelvon's command tree for CLI11 and reads a parsed tree back into a Cli value.
 * build_cli_command sets the root's formatter, help and version flags and its one required
 * command, then adds each command with its options, checks, exclusions and example footer. Values
 * reach CLI11 rewritten by prepare_arguments, so every check and reader turns them back with
 * restored() first, and the marker for a value-less `--affected` is let through by the checks and
 * dropped by path_list. cli_from_matches takes the chosen command and dispatches on its name.
 */
#include "cli_definition.h"

#include "cli_arguments.h"
#include "help_format.h"
#include "python/text_display.h"

namespace kelvon::cli {
namespace {

// The no-value marker of `--affected` passes, since it stands for an occurrence without a path,
// not an empty one; anything empty once restored is rejected.
CLI::Validator non_empty_path() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (is_no_value(value) || !restored(value).empty()) return {};
        return "a path must not be empty";
      },
      "");
}

// Checks the restored bytes, not the rewritten form CLI11 holds; `--git-diff \xff` fails here.
CLI::Validator utf8_text() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (python::is_valid_utf8(restored(value))) return {};
        return "the value must be valid UTF-8";
      },
      "");
}

constexpr const char* kChangeSourceGroup = "ChangeSource";
constexpr const char* kJsonHelp = "Emit stable, schema-versioned JSON";
constexpr const char* kChangedHelp =
    "Analyze staged, unstaged, and untracked Python changes against HEAD";
constexpr const char* kRootHelp =
    "Repository root to analyze; every Git-aware command discovers it when omitted";

CLI::Option* add_flag(CLI::App& app, const char* name, const char* help) {
  const std::string description = help;
  return app.add_flag(name, description);
}

// Also used for positionals: a name without dashes, such as FILE, makes a positional, and
// value_name is its form in help.
CLI::Option* add_path_option(CLI::App& app, const char* name, const char* value_name,
                             const char* help) {
  const std::string description = help;
  return app.add_option(name, description)->type_name(value_name)->check(non_empty_path());
}

CLI::Option* add_git_diff(CLI::App& app, const char* help) {
  const std::string description = help;
  return app.add_option("--git-diff", description)->type_name("BASE")->check(utf8_text());
}

// Every command takes `--root` too, so that it may follow the command name
// and shows in the command's help.
void add_root_option(CLI::App& app) { add_path_option(app, "--root", "PATH", kRootHelp); }

// examples({"a", "b"}) gives "Examples:", then "  a" and "  b" on their own lines, with no
// trailing newline.
std::string examples(std::initializer_list<const char*> lines) {
  std::string text = "Examples:";
  for (const char* line : lines) {
    text += "\n  ";
    text += line;
  }
  return text;
}

// The change-source group. Its members stay on the command, where the
// files are an ordinary positional; the group name makes the usage line
// show them as one choice, `excludes` allows one only and the callback
// requires one.
void change_source_args(CLI::App& command) {
  // expected(1, -1) takes one value or more, and allow_extra_args lets it collect the positionals
  // that follow, so `impact a.py b.py` yields both.
  CLI::Option* files =
      add_path_option(command, "FILE", "FILE",
                      "Changed Python files, relative to the repository root; incompatible with "
                      "--changed and --git-diff")
          ->expected(1, -1)
          ->allow_extra_args()
          ->group(kChangeSourceGroup);
  CLI::Option* changed = add_flag(command, "--changed", kChangedHelp)->group(kChangeSourceGroup);
  CLI::Option* git_diff =
      add_git_diff(command,
                   "Analyze Python changes since the merge base with this Git revision instead of "
                   "explicit files")
          ->group(kChangeSourceGroup);
  files->excludes(changed)->excludes(git_diff);
  changed->excludes(git_diff);
  // Runs after this command is parsed; with none of the three given it throws RequiredError, which
  // `impact` alone shows as a usage error of impact.
  command.callback([files, changed, git_diff] {
    if (files->count() + changed->count() + git_diff->count() == 0) {
      throw CLI::RequiredError("one of <FILE>..., --changed or --git-diff <BASE> is required",
                               CLI::ExitCodes::RequiredError);
    }
  });
}

void build_subcommands(CLI::App& root) {
  CLI::App* graph = root.add_subcommand("graph", "Build and summarize the local import graph");
  graph->footer(examples({"kelvon graph", "kelvon graph --debug", "kelvon graph --json"}));
  // Kept so that `--all` can exclude it; the variable is rebound to impact's own `--json` below.
  CLI::Option* json = add_flag(*graph, "--json", kJsonHelp);
  add_flag(*graph, "--all",
           "Show every human-readable unresolved import and debug result; incompatible with "
           "--json")
      ->excludes(json);
  CLI::Option* debug = add_flag(*graph, "--debug",
                                "Show module mappings, resolved edges, and import-resolution "
                                "traces");
  // needs(debug) makes `--focus` without `--debug` a usage error.
  add_path_option(*graph, "--focus", "FILE",
                  "Restrict debug inspection to one indexed Python file; requires --debug")
      ->needs(debug);
  add_root_option(*graph);

  CLI::App* impact =
      root.add_subcommand("impact", "Calculate file-level blast radius from a path or Git changes");
  impact->footer(
      examples({"kelvon impact src/payments/service.py", "kelvon impact --changed --json",
                "kelvon impact --git-diff main --json"}));
  change_source_args(*impact);
  json = add_flag(*impact, "--json", kJsonHelp);
  add_flag(*impact, "--all", "Show every human-readable result; incompatible with --json")
      ->excludes(json);
  add_root_option(*impact);

  CLI::App* plan = root.add_subcommand(
      "plan", "Create a deterministic pytest validation plan from a path or Git changes");
  plan->footer(examples({"kelvon plan src/payments/service.py",
                         "kelvon plan src/payments/service.py src/payments/stripe.py --json",
                         "kelvon plan --changed --json", "kelvon plan --git-diff main --json"}));
  change_source_args(*plan);
  add_flag(*plan, "--json", "Emit the agent-facing, schema-version-1 JSON plan");
  add_root_option(*plan);

  // tests has no change-source group: `--affected` takes the files itself. It may appear with no
  // value, default_str records the no-value marker for such an occurrence, TakeAll keeps values
  // from every occurrence, and required() makes `tests` without it a usage error.
  CLI::App* tests =
      root.add_subcommand("tests", "Select pytest-style files affected by a path or Git changes");
  tests->footer(examples({"kelvon tests --affected src/payments/service.py",
                          "kelvon tests --affected --changed",
                          "kelvon tests --affected --git-diff main --json"}));
  // The upper bound stays below the size at which CLI11 would also split
  // "[a,b]" values; no argument list comes near it.
  add_path_option(*tests, "--affected", "FILE",
                  "Select affected tests, optionally for changed Python files")
      ->expected(0, 1 << 24)
      ->default_str(no_value())
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->required();
  add_flag(*tests, "--changed", kChangedHelp);
  add_git_diff(*tests, "Analyze Python changes since the merge base with this Git revision");
  add_flag(*tests, "--json", kJsonHelp);
  add_root_option(*tests);

  CLI::App* why =
      root.add_subcommand("why", "Explain why an affected file depends on a changed file");
  why->footer(examples({"kelvon why src/payments/service.py tests/test_service.py",
                        "kelvon why src/payments/service.py tests/test_service.py --changed",
                        "kelvon why src/payments/service.py tests/test_service.py --git-diff main "
                        "--json"}));
  // Two required positionals, filled in order; a third path is an unexpected argument.
  add_path_option(*why, "CHANGED_FILE", "CHANGED_FILE",
                  "Changed dependency, relative to the repository root")
      ->required();
  add_path_option(*why, "AFFECTED_FILE", "AFFECTED_FILE",
                  "Affected dependent, relative to the repository root")
      ->required();
  CLI::Option* changed =
      add_flag(*why, "--changed", "Require the changed path to be among Git changes against HEAD");
  add_git_diff(*why, "Require the changed path to be among changes since this Git merge base")
      ->excludes(changed);
  add_flag(*why, "--json", kJsonHelp);
  add_root_option(*why);

  // Naming a command that does not exist is a usage error reported with help's own usage.
  CLI::App* help = root.add_subcommand("help", "Show the help of kelvon or of one of its commands");
  const std::string topic_help = "The command to show the help of";
  help->add_option("COMMAND", topic_help)->type_name("COMMAND");
}

bool flag(const CLI::App& app, const char* name) { return app.get_option(name)->count() > 0; }

// The last recorded value, restored as typed; a repeat of a single-value option is a fault before
// parsing, so the last is also the only one.
std::optional<std::string> single(const CLI::App& app, const char* name) {
  const CLI::Option* option = app.get_option(name);
  if (option->count() == 0) return std::nullopt;
  return restored(option->results().back());
}

std::optional<std::filesystem::path> single_path(const CLI::App& app, const char* name) {
  std::optional<std::string> value = single(app, name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

// Skips markers of value-less occurrences: `tests --affected` alone gives an empty list.
std::vector<std::filesystem::path> path_list(const CLI::App& app, const char* name) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& value : app.get_option(name)->results()) {
    if (!is_no_value(value)) paths.emplace_back(restored(value));
  }
  return paths;
}

// The last branch is why's; its two dereferences rely on both positionals being required, so
// parsing has stored one value each.
CliCommand command_from_matches(const CLI::App& command) {
  const std::string& name = command.get_name();
  if (name == "graph") {
    return {CliCommand::Graph{.json = flag(command, "--json"),
                              .all = flag(command, "--all"),
                              .debug = flag(command, "--debug"),
                              .focus = single_path(command, "--focus")}};
  }
  if (name == "impact") {
    return {CliCommand::Impact{.source = change_source_from_matches(command),
                               .json = flag(command, "--json"),
                               .all = flag(command, "--all")}};
  }
  if (name == "plan") {
    return {CliCommand::Plan{.source = change_source_from_matches(command),
                             .json = flag(command, "--json")}};
  }
  if (name == "tests") {
    return {CliCommand::Tests{.affected = path_list(command, "--affected"),
                              .changed = flag(command, "--changed"),
                              .git_diff = single(command, "--git-diff"),
                              .json = flag(command, "--json")}};
  }
  return {CliCommand::Why{.changed_file = *single_path(command, "CHANGED_FILE"),
                          .affected_file = *single_path(command, "AFFECTED_FILE"),
                          .changed = flag(command, "--changed"),
                          .git_diff = single(command, "--git-diff"),
                          .json = flag(command, "--json")}};
}

}  // namespace

// require_subcommand(1) makes exactly one command necessary, which cli_from_matches relies on; the
// root's `--root` lets the option precede the command name.
std::unique_ptr<CLI::App> build_cli_command() {
  auto root =
      std::make_unique<CLI::App>("Explain what follows from a Python code change", kProgramName);
  root->formatter(std::make_shared<HelpFormatter>());
  root->set_help_flag("-h,--help", "Show help");
  root->require_subcommand(1);
  add_root_option(*root);
  build_subcommands(*root);
  // Set after the commands are added, which would inherit it.
  root->footer("Run 'kelvon help <COMMAND>' for command-specific options.");
  // The version flag is set on the root only, so `-V` after a command name is a usage error of
  // that command.
  root->set_version_flag("-V,--version", kVersionText, "Show version");
  return root;
}

std::optional<std::string> help_topic_from_matches(const CLI::App& help) {
  return single(help, "COMMAND");
}

ChangeSource change_source_from_matches(const CLI::App& command) {
  return ChangeSource{.files = path_list(command, "FILE"),
                      .changed = flag(command, "--changed"),
                      .git_diff = single(command, "--git-diff")};
}

// A `--root` after the command name is read first and one before it second; `kelvon --root r
// graph` takes r from the root.
Cli cli_from_matches(const CLI::App& app) {
  const CLI::App& command = *app.get_subcommands().front();
  std::optional<std::filesystem::path> root = single_path(command, "--root");
  if (!root) root = single_path(app, "--root");
  return Cli{.root = std::move(root), .command = command_from_matches(command)};
}

}  // namespace kelvon::cli
