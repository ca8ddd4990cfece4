// Parsing the process arguments into a `Cli`. Help, version and usage
// errors do not produce one: they come back as the text to show, the
// stream to show it on and the exit status.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "cli.h"

namespace kelvon::cli {

struct ParserExit {
  enum class Stream { Stdout, Stderr };
  Stream stream;
  std::string text;  // ends in a line feed
  int status;        // 0 for help and version, 2 otherwise
};

// Parses `args` (the first element, the program path, is not used). Fails
// with the help on stdout (status 0) for -h/--help and `help [COMMAND]`,
// the version on stdout (0) for -V/--version, the root help on stderr (2)
// when no argument is given, and a usage error on stderr (2) otherwise.
std::expected<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace kelvon::cli
