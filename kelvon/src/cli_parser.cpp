#include "cli_parser.h"

#include <algorithm>

#include "cli_arguments.h"
#include "cli_definition.h"
#include "help_format.h"
#include "terminal_text.h"

namespace kelvon::cli {
namespace {

// The command that was being parsed when CLI11 stopped: the chosen
// command, or the root when none was reached.
const CLI::App& current_command(const CLI::App& root) {
  const std::vector<CLI::App*> chosen = root.get_subcommands();
  return chosen.empty() ? root : *chosen.front();
}

// CLI11 messages may quote an argument, and arguments are often file
// names: drop our NUL marks and show the rest as the reports show names.
std::string readable(std::string message) {
  std::erase(message, '\0');
  return terminal_text(message);
}

ParserExit usage_error(const CLI::App& command, const std::string& message) {
  std::string text = "error: " + readable(message) + "\n\n" + usage_line(command) + "\n\n";
  text += "Run '" + command_path(command) + " --help' for more information.\n";
  return ParserExit{ParserExit::Stream::Stderr, std::move(text), 2};
}

// The help of exactly this command; CLI11's own help() would show that of
// a chosen command instead.
std::string help_text(const CLI::App& command) {
  return command.get_formatter()->make_help(&command, "", CLI::AppFormatMode::Normal);
}

ParserExit help_of(const CLI::App& command) {
  return ParserExit{ParserExit::Stream::Stdout, help_text(command), 0};
}

ParserExit fault_error(const ArgumentFault& fault) {
  return usage_error(*fault.command, fault.message);
}

std::expected<Cli, ParserExit> help_command(const CLI::App& root, const CLI::App& help) {
  const std::optional<std::string> topic = help_topic_from_matches(help);
  if (!topic) return std::unexpected(help_of(root));
  const std::string& name = *topic;
  for (const CLI::App* command :
       root.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); })) {
    if (command->get_name() == name) return std::unexpected(help_of(*command));
  }
  return std::unexpected(usage_error(help, "unrecognized command '" + name + "'"));
}

}  // namespace

std::expected<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
  std::unique_ptr<CLI::App> root = build_cli_command();
  if (args.size() <= 1) {
    return std::unexpected(ParserExit{ParserExit::Stream::Stderr, help_text(*root), 2});
  }

  PreparedArguments prepared =
      prepare_arguments(*root, std::vector<std::string>(args.begin() + 1, args.end()));
  std::vector<std::string> reversed = std::move(prepared.args);
  std::reverse(reversed.begin(), reversed.end());
  // CLI11 still parses a line we found at fault: a request for help or
  // the version wins over any usage error.
  try {
    root->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(help_of(current_command(*root)));
  } catch (const CLI::CallForVersion& version) {
    return std::unexpected(
        ParserExit{ParserExit::Stream::Stdout, std::string(version.what()) + "\n", 0});
  } catch (const CLI::ParseError& error) {
    if (prepared.fault) return std::unexpected(fault_error(*prepared.fault));
    // CLI11 checks the rules of the command before it reports arguments
    // that no command took; we report those first, as the likelier mistake.
    const std::vector<std::string> extras = root->remaining(true);
    const std::string message = extras.empty() ? error.what() : unexpected_message(extras);
    return std::unexpected(usage_error(current_command(*root), message));
  }

  if (prepared.fault) return std::unexpected(fault_error(*prepared.fault));
  const CLI::App& command = current_command(*root);
  if (command.get_name() == "help") return help_command(*root, command);
  return cli_from_matches(*root);
}

}  // namespace kelvon::cli
