/*
 * Turns a `CliError` into the message and the exit status that main reports. `display_cli_error`
 * passes core errors to their own display and formats the two output kinds. `error_line` wraps
 * that message for the terminal, and `exit_code_for` maps the outcome to a status, asking
 * `core_exit_code` for core errors. Both visitors end in a `static_assert`, so a new variant that
 * no branch names stops the build instead of falling to a default.
 */
#include "cli_error.h"

#include <type_traits>

#include "python/text_format.h"
#include "terminal_text.h"

namespace kelvon::cli {
namespace {

using python::CoreError;

// True when `T` is exactly one of `Ts`, e.g. `is_one_of<int, char, int>`; it is a fold over `||`,
// so an empty pack gives false.
template <typename T, typename... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

int core_exit_code(const CoreError& error) {
  return std::visit(
      [](const auto& e) -> int {
        using T = std::decay_t<decltype(e)>;
        using E = CoreError;
        if constexpr (is_one_of<T, python::ConfigError, E::NoChangeSource,
                                E::MultipleChangeSources>) {
          return 2;
        } else if constexpr (is_one_of<T, git::GitError, python::DiscoveryError,
                                       python::ModulePathError, python::ImportParseError,
                                       E::NoPythonFiles, E::CanonicalizeRoot, E::ReadSource,
                                       E::AmbiguousModule, E::InputFileUnreadable,
                                       E::InputFileOutsideRepository, E::FileNotIndexed,
                                       E::NoDependencyPath, E::ChangedFileNotInChangeSet,
                                       E::GitExplanationUnavailable>) {
          return 3;
        } else {
          // Only types outside both lists above reach this branch; the assertion makes any such
          // type other than these two a compile error, so every new core variant needs a status
          // decided here.
          static_assert(is_one_of<T, E::MissingEdgeProvenance, E::IndexUnavailable>,
                        "every core error needs its exit status");
          return 1;
        }
      },
      error.value);
}

}  // namespace

std::string display_cli_error(const CliError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, CoreError>) {
          return python::display_core_error(e);
        } else if constexpr (std::is_same_v<T, CliError::JsonSerialization>) {
          return python::format_text("unable to serialize JSON output: {}", e.error);
        } else {
          static_assert(std::is_same_v<T, CliError::OutputWrite>);
          return python::format_text("unable to write command output: {}", e.error.text);
        }
      },
      error.value);
}

std::string error_line(const CliError& error) {
  std::string line = "error: ";
  append_terminal_text(line, display_cli_error(error));
  line += '\n';
  return line;
}

int exit_code_for(const std::expected<void, CliError>& outcome) {
  if (outcome) return 0;
  // The JSON and output-write kinds end here with status 1.
  if (const CoreError* core = outcome.error().get_if<CoreError>()) return core_exit_code(*core);
  return 1;
}

}  // namespace kelvon::cli
