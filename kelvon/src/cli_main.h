// The program's main: parse, run one command, print at most one error
// line, return the exit status.
#pragma once

namespace kelvon::cli {

// Runs kelvon on the process arguments and returns the exit status (0, 1,
// 2 or 3). Everything it wrote is written when it returns.
int cli_main(int argc, char** argv);

}  // namespace kelvon::cli
