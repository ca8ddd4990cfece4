/*
 * Runs Git in a given root and explains unsuccessful runs. run_git turns only a failure to start
 * into a GitError and hands back any run that finished for the caller to judge. git_failure_detail
 * then describes such a run from its standard error, its signal or its exit code.
 */
#include "git/git_run.h"

#include <string.h>

#include <utility>

#include "python/text_display.h"
#include "python/text_format.h"

namespace kelvon::git {

std::expected<ChildOutput, GitError> run_git(const std::filesystem::path& root,
                                             const std::vector<std::string>& arguments,
                                             std::string_view activity) {
  // Putting -C and the root first makes Git work in that root whatever the process's current
  // directory is.
  std::vector<std::string> full = {"-C", root.native()};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto output = run_child_process("git", full);
  // The error here is an errno value from starting the child, so it becomes SpawnFailed tagged
  // with the caller's activity.
  if (!output) {
    return std::unexpected(GitError{
        GitError::SpawnFailed{std::string(activity), python::IoError::from_errno(output.error())}});
  }
  return std::move(*output);
}

std::string git_failure_detail(const ChildOutput& output) {
  const std::string decoded = python::utf8_lossy(output.standard_error);
  const std::string_view detail = python::trim_white_space(decoded);
  if (!detail.empty()) return std::string(detail);
  // This is reached only when standard error is empty or white space, and a signal is reported in
  // preference to the exit code.
  if (output.signal != 0) {
    // Signals without a name (the real-time ones) are shown by number only.
    const char* name = ::sigabbrev_np(output.signal);
    if (name == nullptr)
      return python::format_text("Git exited with status signal {}", output.signal);
    return python::format_text("Git exited with status signal {} (SIG{})", output.signal, name);
  }
  return python::format_text("Git exited with status {}", output.exit_code);
}

}  // namespace kelvon::git
