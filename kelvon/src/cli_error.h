// CliError: the one error of a command run, returned up to main, which
// prints its message once and exits with the status of its kind.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "python/core_error.h"
#include "python/text_display.h"

namespace kelvon::cli {

struct CliError {
  struct JsonSerialization {
    std::string error;  // the JSON writer's own text
  };
  struct OutputWrite {
    python::IoError error;
  };

  using Variant = std::variant<python::CoreError, JsonSerialization, OutputWrite>;
  Variant value;

  CliError(python::CoreError e) : value(std::move(e)) {}
  CliError(JsonSerialization e) : value(std::move(e)) {}
  CliError(OutputWrite e) : value(std::move(e)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
};

// The message: a core error's own, unchanged, or the fixed text of the
// other two kinds with the writer's or the system's error text.
std::string display_cli_error(const CliError& error);

// The line main writes on standard error: "error: {message}\n". The
// message carries paths and names from the repository, so it is escaped
// for the terminal as the human reports are. That holds for Git's own
// diagnostics too: they quote paths with their line feeds, which we cannot
// tell from Git's line breaks, so an error is always one line.
std::string error_line(const CliError& error);

// The exit status of a finished run: 0 on success; 2 for configuration
// and change-source errors; 3 for input, repository and Git errors; 1 for
// a missing edge provenance, an unavailable index and output failures.
int exit_code_for(const std::expected<void, CliError>& outcome);

}  // namespace kelvon::cli
