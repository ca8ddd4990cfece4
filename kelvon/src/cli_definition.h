// The command-line definition handed to CLI11, and the reading of an
// accepted parse back into a `Cli`. Nothing of CLI11 goes further than
// this file, the preparation of the arguments and the parser.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"

namespace kelvon::cli {

inline constexpr const char* kProgramName = "kelvon";
inline constexpr const char* kVersionText = "kelvon 0.3.0";

// Builds the root command with `--root`, the five commands and `help`.
std::unique_ptr<CLI::App> build_cli_command();

// The `Cli` of an app that accepted a parse with a command other than
// `help`. Cannot fail for such an app.
Cli cli_from_matches(const CLI::App& app);

// The topic of `help [COMMAND]`, if one was given.
std::optional<std::string> help_topic_from_matches(const CLI::App& help);

// The explicit files, `--changed` and `--git-diff` of `impact` or `plan`.
ChangeSource change_source_from_matches(const CLI::App& command);

}  // namespace kelvon::cli
