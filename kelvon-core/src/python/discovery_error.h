// Errors of walking a repository for its Python files.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "python/text_display.h"

namespace kelvon::python {

struct DiscoveryError {
  // `root` is the root as the caller gave it.
  struct RepositoryRootUnreadable {
    std::filesystem::path root;
    IoError error;
  };
  struct RepositoryRootNotDirectory {
    std::filesystem::path root;
  };
  // `root` is the canonical root; `error` the walker's own text.
  struct WalkFailed {
    std::filesystem::path root;
    std::string error;
  };

  using Variant = std::variant<RepositoryRootUnreadable, RepositoryRootNotDirectory, WalkFailed>;
  Variant value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

std::string display_discovery_error(const DiscoveryError& error);

}  // namespace kelvon::python
