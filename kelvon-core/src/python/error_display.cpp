// Messages of the core's error types, one fixed template per variant.
#include "python/text_format.h"
#include <type_traits>

#include "analysis/path_text.h"
#include "git/git_error.h"
#include "python/config_error.h"
#include "python/core_error.h"
#include "python/discovery_error.h"
#include "python/exclusion_pattern_error.h"
#include "python/import_parse_error.h"
#include "python/module_path_error.h"

namespace kelvon::python {
namespace {

// A short alias so each template can pass a filesystem path through display_path.
std::string p(const std::filesystem::path& path) { return display_path(path); }

}  // namespace

std::string display_exclusion_pattern_error(const ExclusionPatternError& e) {
  // Also reached from the InvalidExcludePattern branch of display_config_error, so a bad pattern
  // reads the same wherever it was given.
  return format_text("invalid exclusion pattern `{}`: {}", e.pattern, e.error);
}

std::string display_config_error(const ConfigError& error) {
  // std::visit calls the lambda with the active alternative; each if constexpr branch is compiled
  // only for its own type, so a branch may read members that exist only on that alternative.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        using E = ConfigError;
        if constexpr (std::is_same_v<T, E::ConfigurationUnreadable>) {
          // ConfigurationUnreadable carries an error with a text member, whereas the unparsable
          // case formats its error directly.
          return format_text("unable to read Kelvon configuration `{}`: {}", p(e.path), e.error.text);
        } else if constexpr (std::is_same_v<T, E::ConfigurationUnparsable>) {
          return format_text("unable to parse Kelvon configuration `{}`: {}", p(e.path), e.error);
        } else if constexpr (std::is_same_v<T, E::EmptyRootList>) {
          return format_text("`tool.kelvon.{}` must contain at least one path", e.key);
        } else if constexpr (std::is_same_v<T, E::EmptyRootPath>) {
          // These variants print e.path as stored, while RootMissing and
          // ConfiguredRootNotDirectory pass their path through p.
          return format_text("configured `{}` path `{}` must not be empty", e.key, e.path);
        } else if constexpr (std::is_same_v<T, E::RootNotRelative>) {
          return format_text("configured `{}` path `{}` must be relative to the repository root",
                             e.key, e.path);
        } else if constexpr (std::is_same_v<T, E::RootParentComponent>) {
          return format_text("configured `{}` path `{}` must not contain `..`", e.key, e.path);
        } else if constexpr (std::is_same_v<T, E::DuplicateRoot>) {
          return format_text("configured `{}` path `{}` is listed more than once", e.key, e.path);
        } else if constexpr (std::is_same_v<T, E::RootMissing>) {
          return format_text("configured `{}` path `{}` does not exist under the repository root",
                             e.key, p(e.path));
        } else if constexpr (std::is_same_v<T, E::ConfiguredRootNotDirectory>) {
          return format_text("configured `{}` path `{}` is not a directory", e.key, p(e.path));
        } else if constexpr (std::is_same_v<T, E::EmptyExcludePattern>) {
          // No fields to fill, so a plain literal is returned.
          return "configured exclude pattern must not be empty";
        } else if constexpr (std::is_same_v<T, E::ExcludePatternBackslash>) {
          // The "\\" in the literal is a single backslash in the message.
          return format_text(
              "configured exclude pattern `{}` must use `/`, not `\\`, as its separator", e.pattern);
        } else if constexpr (std::is_same_v<T, E::ExcludePatternNotRelative>) {
          return format_text("configured exclude pattern `{}` must be relative to the repository root",
                             e.pattern);
        } else if constexpr (std::is_same_v<T, E::ExcludePatternParentComponent>) {
          return format_text("configured exclude pattern `{}` must not contain `..`", e.pattern);
        } else if constexpr (std::is_same_v<T, E::DuplicateExcludePattern>) {
          return format_text("configured exclude pattern `{}` is listed more than once", e.pattern);
        } else {
          // The last alternative is asserted rather than tested: an alternative added to the
          // variant with no branch of its own falls into this else and fails to compile, which
          // keeps every case covered.
          static_assert(std::is_same_v<T, E::InvalidExcludePattern>);
          // Defers to the pattern's own message, so the text starts with "invalid exclusion
          // pattern".
          return display_exclusion_pattern_error(e.error);
        }
      },
      error.value);
}

std::string display_discovery_error(const DiscoveryError& error) {
  // One template per alternative; the root shown is the root as given for the first two and the
  // canonical root for WalkFailed, as discover_python_files fills them.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        using E = DiscoveryError;
        if constexpr (std::is_same_v<T, E::RepositoryRootUnreadable>) {
          // For a missing root ending in /nope this gives "repository root `.../nope` does not
          // exist or cannot be read: No such file or directory", as the test expects.
          return format_text("repository root `{}` does not exist or cannot be read: {}", p(e.root),
                             e.error.text);
        } else if constexpr (std::is_same_v<T, E::RepositoryRootNotDirectory>) {
          return format_text("repository root `{}` is not a directory", p(e.root));
        } else {
          static_assert(std::is_same_v<T, E::WalkFailed>);
          // e.error is the walker's own text, which names the failing folder itself, so the
          // message holds two paths, e.g. "failed while walking repository `R`: cannot open
          // directory `R/locked`: Permission denied".
          return format_text("failed while walking repository `{}`: {}", p(e.root), e.error);
        }
      },
      error.value);
}

std::string display_module_path_error(const ModulePathError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        using E = ModulePathError;
        if constexpr (std::is_same_v<T, E::PathNotRelative>) {
          return format_text("Python path `{}` must be relative to the repository root", p(e.path));
        } else if constexpr (std::is_same_v<T, E::PathNotPython>) {
          return format_text("Python path `{}` must end in `.py`", p(e.path));
        } else if constexpr (std::is_same_v<T, E::PathNotImportable>) {
          return format_text("Python path `{}` does not identify an importable module", p(e.path));
        } else {
          static_assert(std::is_same_v<T, E::NonUnicodeComponent>);
          // The component goes through quoted_escaped, since it is not valid Unicode and is not
          // printed as raw bytes.
          return format_text("Python path `{}` contains non-Unicode module component `{}`",
                             p(e.path), quoted_escaped(e.component));
        }
      },
      error.value);
}

std::string display_import_parse_error(const ImportParseError& e) {
  return format_text("unable to parse Python source `{}`: {}", p(e.path), e.message);
}

// A CoreError's variant holds whole error types of other modules as well as the core's own nested
// structs, so the branches compare T against both kinds.
std::string display_core_error(const CoreError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        using E = CoreError;
        // Wrapped error types delegate to their own display functions, so a nested error reads the
        // same as when reported alone.
        if constexpr (std::is_same_v<T, ConfigError>) {
          return display_config_error(e);
        } else if constexpr (std::is_same_v<T, git::GitError>) {
          return git::display_git_error(e);
        } else if constexpr (std::is_same_v<T, DiscoveryError>) {
          return display_discovery_error(e);
        } else if constexpr (std::is_same_v<T, ModulePathError>) {
          return display_module_path_error(e);
        } else if constexpr (std::is_same_v<T, ImportParseError>) {
          return display_import_parse_error(e);
        } else if constexpr (std::is_same_v<T, E::NoPythonFiles>) {
          return format_text("no Python files were found under repository `{}`", p(e.root));
        } else if constexpr (std::is_same_v<T, E::CanonicalizeRoot>) {
          return format_text("unable to canonicalize repository root `{}`: {}", p(e.root),
                             e.error.text);
        } else if constexpr (std::is_same_v<T, E::ReadSource>) {
          return format_text("unable to read Python source `{}`: {}", p(e.path), e.error.text);
        } else if constexpr (std::is_same_v<T, E::AmbiguousModule>) {
          // Adjacent string literals join into one template with three placeholders, filled by
          // module, first and second in that order.
          return format_text(
              "module `{}` maps to both `{}` and `{}`; configure distinct "
              "`tool.kelvon.source-roots` or remove the ambiguous module",
              e.module, p(e.first), p(e.second));
        } else if constexpr (std::is_same_v<T, E::InputFileUnreadable>) {
          return format_text("input file `{}` does not exist or cannot be read", p(e.path));
        } else if constexpr (std::is_same_v<T, E::InputFileOutsideRepository>) {
          return format_text("input file `{}` is outside repository `{}`", p(e.path), p(e.root));
        } else if constexpr (std::is_same_v<T, E::FileNotIndexed>) {
          // FileNotIndexed and ChangedFileNotInChangeSet show their paths with
          // analysis::portable_path_text instead of p.
          return format_text("Python file `{}` was not indexed in this repository",
                             analysis::portable_path_text(e.path));
        } else if constexpr (std::is_same_v<T, E::NoDependencyPath>) {
          return format_text("no dependency path exists from `{}` to changed file `{}`",
                             p(e.affected), p(e.changed));
        } else if constexpr (std::is_same_v<T, E::ChangedFileNotInChangeSet>) {
          return format_text(
              "changed file `{}` is not part of the Git change set selected against base `{}`",
              analysis::portable_path_text(e.path), e.base);
        } else if constexpr (std::is_same_v<T, E::GitExplanationUnavailable>) {
          // Messages with no fields are returned as literals.
          return "Git-aware dependency explanations are unavailable because repository "
                 "configuration changed; run full validation";
        } else if constexpr (std::is_same_v<T, E::MissingEdgeProvenance>) {
          return format_text("repository graph has no import provenance for dependency edge `{}` -> `{}`",
                             p(e.dependent), p(e.dependency));
        } else if constexpr (std::is_same_v<T, E::IndexUnavailable>) {
          return format_text("persistent repository index is unavailable: {}", e.message);
        } else if constexpr (std::is_same_v<T, E::NoChangeSource>) {
          return "provide one or more changed files, `--changed`, or `--git-diff <base>`";
        } else {
          // MultipleChangeSources is the final alternative; as in the other visitors, a new
          // alternative without a branch stops compilation here.
          static_assert(std::is_same_v<T, E::MultipleChangeSources>);
          return "provide exactly one change source: changed files, `--changed`, or `--git-diff "
                 "<base>`";
        }
      },
      error.value);
}

}  // namespace kelvon::python

namespace kelvon::git {

// Defined in the git namespace; the using declarations bring in display_path and format_text, and
// p, in the python anonymous namespace, is not found from here, so display_path is called
// directly.
std::string display_git_error(const GitError& error) {
  using python::display_path;
  using python::format_text;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        using E = GitError;
        if constexpr (std::is_same_v<T, E::RootInaccessible>) {
          return format_text("unable to access Git repository root `{}`: {}", display_path(e.root),
                             e.error.text);
        } else if constexpr (std::is_same_v<T, E::SpawnFailed>) {
          return format_text("unable to run Git while {}: {}", e.activity, e.error.text);
        } else if constexpr (std::is_same_v<T, E::NotARepository>) {
          return format_text("`{}` is not a Git repository: {}", display_path(e.root), e.detail);
        } else if constexpr (std::is_same_v<T, E::RootNotTopLevel>) {
          // Adjacent literals join into one template with two placeholders, filled by root and
          // then top_level.
          return format_text(
              "selected root `{}` is inside Git repository `{}`; Git diff analysis currently "
              "requires the repository top level",
              display_path(e.root), display_path(e.top_level));
        } else if constexpr (std::is_same_v<T, E::BaseNotACommit>) {
          return format_text("Git base `{}` does not resolve to a commit: {}", e.base, e.detail);
        } else if constexpr (std::is_same_v<T, E::CommandFailed>) {
          return format_text("Git failed while {}: {}", e.activity, e.detail);
        } else if constexpr (std::is_same_v<T, E::NonUtf8Output>) {
          return format_text("Git returned non-UTF-8 {} while {}", e.what, e.activity);
        } else if constexpr (std::is_same_v<T, E::MalformedNameStatus>) {
          return format_text("Git returned malformed name-status output near field {}", e.field);
        } else {
          // UnsafePath is the last alternative and is guarded by static_assert like the other
          // visitors' final branches.
          static_assert(std::is_same_v<T, E::UnsafePath>);
          return format_text("Git returned unsafe repository path `{}`", display_path(e.path));
        }
      },
      error.value);
}

}  // namespace kelvon::git
