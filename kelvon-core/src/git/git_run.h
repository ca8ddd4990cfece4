// The Git runner of the change sets: git -C ROOT ARGUMENTS..., the
// environment inherited unchanged, standard input empty, both outputs
// captured in full.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/child_process.h"
#include "git/git_error.h"

namespace kelvon::git {

// The captured run; SpawnFailed with `activity` when Git cannot start.
// An unsuccessful exit is no failure here: callers test succeeded().
std::expected<ChildOutput, GitError> run_git(const std::filesystem::path& root,
                                             const std::vector<std::string>& arguments,
                                             std::string_view activity);

// Git's standard error, decoded lossily and trimmed; when empty, "Git
// exited with status {}" with the exit code, or with "signal 9 (SIGKILL)"
// when a signal ended it ("signal 40" for one without a name).
std::string git_failure_detail(const ChildOutput& output);

}  // namespace kelvon::git
