#include "runner.h"

#include <filesystem>
#include <optional>

namespace kelvon::cli {
namespace {

using Root = std::optional<std::filesystem::path>;
using Outcome = std::expected<void, CliError>;

// One function per command. The core operations they call are not in the
// library yet; until they are, each command says so and fails.
Outcome unavailable(const char* command) {
  return std::unexpected(CliError(CliError::CommandUnavailable{command}));
}
Outcome run_graph(const Root&, const CliCommand::Graph&) { return unavailable("graph"); }
Outcome run_impact(const Root&, const CliCommand::Impact&) { return unavailable("impact"); }
Outcome run_plan(const Root&, const CliCommand::Plan&) { return unavailable("plan"); }
Outcome run_tests(const Root&, const CliCommand::Tests&) { return unavailable("tests"); }
Outcome run_why(const Root&, const CliCommand::Why&) { return unavailable("why"); }

struct Dispatch {
  const Root& root;
  Outcome operator()(const CliCommand::Graph& c) const { return run_graph(root, c); }
  Outcome operator()(const CliCommand::Impact& c) const { return run_impact(root, c); }
  Outcome operator()(const CliCommand::Plan& c) const { return run_plan(root, c); }
  Outcome operator()(const CliCommand::Tests& c) const { return run_tests(root, c); }
  Outcome operator()(const CliCommand::Why& c) const { return run_why(root, c); }
};

}  // namespace

std::expected<void, CliError> run_command(const Cli& cli) {
  return std::visit(Dispatch{cli.root}, cli.command.value);
}

}  // namespace kelvon::cli
