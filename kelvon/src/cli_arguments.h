// How the process arguments reach CLI11. We keep conventions that CLI11
// does not: a separate token that begins with '-' is never an option's
// value, a flag takes no value, an option is given once unless it takes a
// list, and after "--" every token is positional. Before CLI11 parses, we
// walk the arguments by the definition, note the first breach of these and
// rewrite what remains so that CLI11 reads each value literally.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvon::cli {

// A usage error found before CLI11 parsed, in the command whose arguments
// were being read (the root before a command name).
struct ArgumentFault {
  const CLI::App* command;
  std::string message;
};

struct PreparedArguments {
  // For CLI11, without the tokens at fault, so that it still sees a
  // request for help or the version.
  std::vector<std::string> args;
  std::optional<ArgumentFault> fault;  // the first one
};

// Walks `args` (program path excluded) through the commands and options
// of `root`. A fault never stops the walk: the rest is prepared as well.
PreparedArguments prepare_arguments(const CLI::App& root, const std::vector<std::string>& args);

// The value CLI11 recorded, as the user typed it.
std::string restored(std::string_view value);

// True for what CLI11 records for an `--affected` occurrence with no value.
bool is_no_value(std::string_view value);

// The value that stands for an occurrence without one; the default of a
// list option that may be given empty.
std::string no_value();

// "unexpected argument: 'x'", or "unexpected arguments: 'x' 'y'".
std::string unexpected_message(const std::vector<std::string>& extras);

}  // namespace kelvon::cli
