// CoreError: the one error of the core library. Five variants wrap a
// component's own error and show its message unchanged; the others carry
// the data of one failure and format it with a fixed template.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "git/git_error.h"
#include "python/config_error.h"
#include "python/discovery_error.h"
#include "python/import_parse_error.h"
#include "python/module_path_error.h"
#include "python/text_display.h"

namespace kelvon::python {

struct CoreError {
  struct NoPythonFiles {
    std::filesystem::path root;
  };
  struct CanonicalizeRoot {
    std::filesystem::path root;  // as the caller gave it
    IoError error;
  };
  struct ReadSource {
    std::filesystem::path path;
    IoError error;
  };
  struct AmbiguousModule {
    std::string module;
    std::filesystem::path first;
    std::filesystem::path second;
  };
  struct InputFileUnreadable {
    std::filesystem::path path;  // as the caller gave it
  };
  struct InputFileOutsideRepository {
    std::filesystem::path path;  // as the caller gave it
    std::filesystem::path root;
  };
  struct FileNotIndexed {
    std::filesystem::path path;  // shown as its portable path text
  };
  struct NoDependencyPath {
    std::filesystem::path changed;
    std::filesystem::path affected;
  };
  struct ChangedFileNotInChangeSet {
    std::filesystem::path path;  // shown as its portable path text
    std::string base;
  };
  struct GitExplanationUnavailable {};
  struct MissingEdgeProvenance {
    std::filesystem::path dependent;
    std::filesystem::path dependency;
  };
  struct IndexUnavailable {
    std::string message;
  };
  struct NoChangeSource {};
  struct MultipleChangeSources {};

  // Declaration order matters: the exit status table refers to it.
  using Variant =
      std::variant<ConfigError, git::GitError, DiscoveryError, ModulePathError, ImportParseError,
                   NoPythonFiles, CanonicalizeRoot, ReadSource, AmbiguousModule,
                   InputFileUnreadable, InputFileOutsideRepository, FileNotIndexed,
                   NoDependencyPath, ChangedFileNotInChangeSet, GitExplanationUnavailable,
                   MissingEdgeProvenance, IndexUnavailable, NoChangeSource,
                   MultipleChangeSources>;
  Variant value;

  // Each wrapped component error converts into its variant.
  CoreError(ConfigError e) : value(std::move(e)) {}
  CoreError(git::GitError e) : value(std::move(e)) {}
  CoreError(DiscoveryError e) : value(std::move(e)) {}
  CoreError(ModulePathError e) : value(std::move(e)) {}
  CoreError(ImportParseError e) : value(std::move(e)) {}
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  CoreError(T&& v) : value(std::forward<T>(v)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
};

// Writes the message of the error's variant; the wrapping variants show
// exactly the wrapped error's message.
std::string display_core_error(const CoreError& error);

}  // namespace kelvon::python
