// The command runner: the one operation main calls to run a command.
#pragma once

#include <expected>

#include "cli.h"
#include "cli_error.h"

namespace kelvon::cli {

// Runs the command of `cli`, writing its report to standard output.
// Returns success whatever the command found, or the run's one error.
std::expected<void, CliError> run_command(const Cli& cli);

}  // namespace kelvon::cli
