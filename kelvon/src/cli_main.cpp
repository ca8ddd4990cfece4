#include "cli_main.h"

#include <csignal>
#include <string>
#include <vector>

#include "cli_error.h"
#include "cli_parser.h"
#include "runner.h"
#include "standard_streams.h"

namespace kelvon::cli {
namespace {

std::expected<void, CliError> output_failure(const python::IoError& error) {
  return std::unexpected(CliError(CliError::OutputWrite{error}));
}

// What the parser decided instead of a run. Help and version count as
// output: if they cannot be written we say so rather than report success.
int finish_parser_exit(const ParserExit& exit) {
  if (exit.stream == ParserExit::Stream::Stderr) {
    write_stderr(exit.text);
    return exit.status;
  }
  const std::expected<void, python::IoError> written = write_stdout(exit.text);
  if (!written) {
    const std::expected<void, CliError> failed = output_failure(written.error());
    write_stderr(error_line(failed.error()));
    return exit_code_for(failed);
  }
  return exit.status;
}

}  // namespace

int cli_main(int argc, char** argv) {
  // A reader that goes away must give us EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  occupy_closed_standard_descriptors();

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  std::expected<Cli, ParserExit> parsed = parse_command_line(args);
  if (!parsed) return finish_parser_exit(parsed.error());
  const Cli cli = std::move(*parsed);

  // What the command wrote stays, also when it failed afterwards.
  const std::expected<void, CliError> outcome = run_command(cli);
  if (!outcome) write_stderr(error_line(outcome.error()));
  return exit_code_for(outcome);
}

}  // namespace kelvon::cli
