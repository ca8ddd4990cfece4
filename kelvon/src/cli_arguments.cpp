#include "cli_arguments.h"

#include <set>

namespace kelvon::cli {
namespace {

// Process arguments never contain NUL, so a leading NUL marks a token that
// we rewrote before CLI11 saw it. CLI11 splits "[a,b]" positionals into
// lists, swallows "++" and skips validation of empty values; each of those
// tokens travels as NUL + the original text ("" as two NULs), and so do
// every token after "--" and every value attached with '='. A lone NUL is what CLI11 records for an
// `--affected` occurrence that has no value.
constexpr char kMark = '\0';

bool needs_protection(std::string_view token) {
  return token.empty() || token == "++" ||
         (token.size() >= 2 && token.front() == '[' && token.back() == ']');
}

std::string protected_token(std::string_view token) {
  return kMark + (token.empty() ? std::string(1, kMark) : std::string(token));
}

std::string literal(std::string_view token) {
  return needs_protection(token) ? protected_token(token) : std::string(token);
}

bool has_positionals(const CLI::App& command) {
  return !command.get_options([](const CLI::Option* option) { return option->get_positional(); })
              .empty();
}

const CLI::App* command_named(const CLI::App& root, const std::string& name) {
  const std::vector<const CLI::App*> found =
      root.get_subcommands([&name](const CLI::App* sub) { return sub->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

bool is_flag(const CLI::Option& option) { return option.get_expected_max() == 0; }

// Each occurrence of a list option appends to it; any other option is
// given once.
bool is_list(const CLI::Option& option) { return option.get_expected_max() > 1; }

}  // namespace

PreparedArguments prepare_arguments(const CLI::App& root, const std::vector<std::string>& args) {
  PreparedArguments prepared;
  const CLI::App* command = &root;
  auto fail = [&prepared, &command](std::string message) {
    if (!prepared.fault) prepared.fault = ArgumentFault{command, std::move(message)};
  };
  // By option name, so that `--root` counts once before and after the
  // command name.
  std::set<std::string> given;
  bool in_list = false;  // the values of a list option may follow

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // We end the options ourselves: CLI11 hands everything after "--" back
    // to the root once a command has one positional value, and lets a list
    // option take it.
    if (arg == "--") {
      const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          args.end());
      if (!rest.empty() && !has_positionals(*command)) {
        fail(unexpected_message(rest));
        break;
      }
      for (const std::string& token : rest) prepared.args.push_back(protected_token(token));
      break;
    }
    if (!arg.starts_with('-')) {
      if (command == &root) {
        if (const CLI::App* named = command_named(root, arg)) command = named;
      }
      prepared.args.push_back(literal(arg));
      continue;
    }

    const bool ends_list = in_list;
    in_list = false;
    const size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const CLI::Option* option = arg.size() > 1 ? command->get_option_no_throw(name) : nullptr;
    if (option == nullptr) {
      // A lone "-" is a path like any other, but never one more value of a
      // list. Every other token that begins with '-' and names no option of
      // the command is at fault where it stands, whatever CLI11 would make
      // of it: a positional when it looks like a number, a cluster of short
      // flags for "-hx".
      if (arg.size() == 1 && !ends_list) {
        prepared.args.push_back(arg);
      } else {
        fail(unexpected_message({arg}));
      }
      continue;
    }
    if (option == command->get_help_ptr() || option == command->get_version_ptr()) {
      if (equals != std::string::npos) {
        fail(name + " takes no value");
      } else {
        prepared.args.push_back(arg);
      }
      continue;
    }

    const bool value_follows = equals == std::string::npos && !is_flag(*option) &&
                               !is_list(*option) && i + 1 < args.size() &&
                               !args[i + 1].starts_with('-');
    if (!is_list(*option) && !given.insert(option->get_name()).second) {
      fail(name + " was given more than once");
      if (value_follows) ++i;
      continue;
    }
    if (is_flag(*option)) {
      if (equals != std::string::npos) fail(name + " takes no value");
      prepared.args.push_back(name);
      continue;
    }
    in_list = is_list(*option);
    // Passed apart from its name and marked: CLI11 reads "--root=" as
    // "--root" followed by the next argument, and "-x" as an option.
    if (equals != std::string::npos) {
      prepared.args.push_back(name);
      prepared.args.push_back(protected_token(std::string_view(arg).substr(equals + 1)));
      continue;
    }
    if (in_list) {
      prepared.args.push_back(name);
      continue;
    }
    // No Git revision and no path we accept begins with '-': such a token
    // is the next option, or a mistake of its own.
    if (!value_follows) {
      fail(i + 1 == args.size()
               ? name + " requires a value"
               : name + " requires a value; '" + args[i + 1] + "' is not taken as one");
      continue;
    }
    prepared.args.push_back(name);
    prepared.args.push_back(literal(args[++i]));
  }
  return prepared;
}

std::string restored(std::string_view value) {
  if (!value.empty() && value[0] == kMark) {
    value.remove_prefix(1);
    if (value.size() == 1 && value[0] == kMark) return {};
  }
  return std::string(value);
}

bool is_no_value(std::string_view value) { return value.size() == 1 && value[0] == kMark; }

std::string no_value() { return std::string(1, kMark); }

std::string unexpected_message(const std::vector<std::string>& extras) {
  std::string message = extras.size() > 1 ? "unexpected arguments:" : "unexpected argument:";
  for (const std::string& arg : extras) message += " '" + arg + "'";
  return message;
}

}  // namespace kelvon::cli
