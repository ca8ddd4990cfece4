// The command runner: the one operation main calls to run a command.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "analysis/impact.h"
#include "cli.h"
#include "cli_error.h"
#include "python/core_error.h"

namespace kelvon::cli {

// Runs the command of `cli`, writing its report to standard output.
// Returns success whatever the command found, or the run's one error.
std::expected<void, CliError> run_command(const Cli& cli);

// The impact of `impact`, `plan` and `tests`. The root is `root` when
// given, else "." for explicit files, else the Git top level of "."; it is
// settled before the change source is checked, so a wrong combination
// without `root` fails only once Git has found the top level. Exactly one
// of the files, `changed` and `git_diff` must be given (NoChangeSource,
// MultipleChangeSources). The workspace is gone when this returns.
std::expected<analysis::ImpactResult, python::CoreError> analyze_change_source(
    const std::optional<std::filesystem::path>& root, const ChangeSource& source);

}  // namespace kelvon::cli
