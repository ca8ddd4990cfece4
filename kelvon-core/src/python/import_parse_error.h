// The failure to parse a Python source file for its imports.
#pragma once

#include <filesystem>
#include <string>

namespace kelvon::python {

struct ImportParseError {
  std::filesystem::path path;  // as the caller gave it
  std::string message;         // "{parser message} at byte range {start}..{end}"

  friend bool operator==(const ImportParseError&, const ImportParseError&) = default;
};

// "unable to parse Python source `{path}`: {message}"
std::string display_import_parse_error(const ImportParseError& error);

}  // namespace kelvon::python
