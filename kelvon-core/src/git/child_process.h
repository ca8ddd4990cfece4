// Running a child process with captured output: an argument vector, never
// a shell; standard input empty; standard output and standard error both
// drained as they come, so a child that fills one pipe never blocks while
// we wait on the other.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace kelvon::git {

struct ChildOutput {
  // The exit code when the child exited; -1 when a signal ended it.
  int exit_code = -1;
  // The signal that ended the child, 0 when it exited.
  int signal = 0;
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return signal == 0 && exit_code == 0; }
};

// Runs `program` (found through PATH) with `arguments` after argv[0], the
// environment of this process with each of `environment_overrides` set, and
// waits for it. Fails with the errno of a failed start (ENOENT when the
// program is not found); an unsuccessful exit is no failure here.
std::expected<ChildOutput, int> run_child_process(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment_overrides = {});

}  // namespace kelvon::git
