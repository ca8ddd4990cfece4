// The help and usage layout of every command. CLI11's own layout shows
// value names without brackets and wraps texts; ours shows the value names
// as `--root <PATH>` and each help text on one line, unchanged.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kelvon::cli {

class HelpFormatter : public CLI::FormatterBase {
 public:
  // The whole help of `app`, ending in a line feed; `name` is ignored, the
  // command path is read from the app's parents.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
};

// "Usage: kelvon impact [OPTIONS] ...", without a line feed.
std::string usage_line(const CLI::App& app);

// "kelvon" followed by the names of the commands down to `app`.
std::string command_path(const CLI::App& app);

}  // namespace kelvon::cli
