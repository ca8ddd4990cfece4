// Errors of running Git for change sets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "python/text_display.h"

namespace kelvon::git {

// Carries one failure of running Git for a change set, held as a variant of nine cases. Each case
// keeps only what its message needs: the root or path involved, the activity under way, Git's own
// detail text, or the index of the malformed name-status field. is<T>() tells which case is held,
// and display_git_error turns any of them into a string.
struct GitError {
  struct RootInaccessible {
    std::filesystem::path root;
    python::IoError error;
  };
  struct SpawnFailed {
    std::string activity;
    python::IoError error;
  };
  struct NotARepository {
    std::filesystem::path root;
    std::string detail;
  };
  struct RootNotTopLevel {
    std::filesystem::path root;
    std::filesystem::path top_level;
  };
  struct BaseNotACommit {
    std::string base;
    std::string detail;
  };
  struct CommandFailed {
    std::string detail;
    std::string activity;
  };
  struct NonUtf8Output {
    std::string activity;
    std::string what;
  };
  struct MalformedNameStatus {
    uint64_t field;
  };
  struct UnsafePath {
    std::filesystem::path path;
  };

  using Variant =
      std::variant<RootInaccessible, SpawnFailed, NotARepository, RootNotTopLevel, BaseNotACommit,
                   CommandFailed, NonUtf8Output, MalformedNameStatus, UnsafePath>;
  Variant value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

std::string display_git_error(const GitError& error);

}  // namespace kelvon::git
