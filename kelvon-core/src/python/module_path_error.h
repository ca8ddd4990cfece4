// Errors of mapping a repository-relative path to its module.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace kelvon::python {

struct ModulePathError {
  // `path` is the path given to the mapping.
  struct PathNotRelative {
    std::filesystem::path path;
  };
  struct PathNotPython {
    std::filesystem::path path;
  };
  struct PathNotImportable {
    std::filesystem::path path;
  };
  // `component` holds the component's raw bytes.
  struct NonUnicodeComponent {
    std::filesystem::path path;
    std::string component;
  };

  using Variant =
      std::variant<PathNotRelative, PathNotPython, PathNotImportable, NonUnicodeComponent>;
  Variant value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

std::string display_module_path_error(const ModulePathError& error);

}  // namespace kelvon::python
