// Errors of loading and checking the `tool.kelvon` configuration.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "python/exclusion_pattern_error.h"
#include "python/text_display.h"

namespace kelvon::python {

// One configuration failure, held in `value` as exactly one of the nested structs; callers test it
// with is<T>() or std::get_if on `value`.
struct ConfigError {
  struct ConfigurationUnreadable {
    std::filesystem::path path;
    // Either the file's read error or an error built from INVALID_UTF8_TEXT when the bytes are not
    // UTF-8.
    IoError error;
  };
  struct ConfigurationUnparsable {
    std::filesystem::path path;
    std::string error;  // the TOML reader's error text
  };
  // `key` is "source-roots" or "test-roots"; `path` is the entry as written.
  struct EmptyRootList {
    std::string key;
  };
  struct EmptyRootPath {
    std::string key;
    std::string path;
  };
  struct RootNotRelative {
    std::string key;
    std::string path;
  };
  struct RootParentComponent {
    std::string key;
    std::string path;
  };
  struct DuplicateRoot {
    std::string key;
    std::string path;
  };
  // `path` is the normalised root.
  struct RootMissing {
    std::string key;
    std::filesystem::path path;
  };
  struct ConfiguredRootNotDirectory {
    std::string key;
    std::filesystem::path path;
  };
  // Carries no text, because it covers both a pattern written as "" and one that normalises to
  // nothing, such as `./`.
  struct EmptyExcludePattern {};
  // `pattern` is the pattern as written.
  struct ExcludePatternBackslash {
    std::string pattern;
  };
  struct ExcludePatternNotRelative {
    std::string pattern;
  };
  struct ExcludePatternParentComponent {
    std::string pattern;
  };
  struct DuplicateExcludePattern {
    std::string pattern;
  };
  struct InvalidExcludePattern {
    // The pattern inside is the normalised one, so `./[abc` is reported as `[abc`.
    ExclusionPatternError error;
  };

  using Variant =
      std::variant<ConfigurationUnreadable, ConfigurationUnparsable, EmptyRootList, EmptyRootPath,
                   RootNotRelative, RootParentComponent, DuplicateRoot, RootMissing,
                   ConfiguredRootNotDirectory, EmptyExcludePattern, ExcludePatternBackslash,
                   ExcludePatternNotRelative, ExcludePatternParentComponent,
                   DuplicateExcludePattern, InvalidExcludePattern>;
  Variant value;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// Produces the one-line message for the variant held, with the configuration path shown inside
// backquotes where the variant has one.
std::string display_config_error(const ConfigError& error);

}  // namespace kelvon::python
