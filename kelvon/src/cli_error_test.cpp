/*
 * Checks the exact text and exit status of every error the user can meet, using one table that
 * `rows` builds. One test runs each row through `display_cli_error` and `exit_code_for`. Another
 * uses the variant index of each core row to show that the table names every `CoreError`
 * alternative, so the status mapping is exercised for all of them. A third checks that
 * `error_line` adds the prefix and the line feed and escapes control bytes from paths and from
 * Git's output, and the last checks that success gives 0.
 */
#include "cli_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvon::cli {
namespace {

using git::GitError;
using python::ConfigError;
using python::CoreError;
using python::DiscoveryError;
using python::ExclusionPatternError;
using python::ImportParseError;
using python::IoError;
using python::ModulePathError;

// One expectation: the message as `display_cli_error` returns it, without the `error: ` prefix or
// the final line feed, and the status that `exit_code_for` must give for it.
struct Row {
  CliError error;
  std::string message;
  int status;
};

// Every message the user can see after "error: ", with the status of its
// kind. The expected texts are written out in full so that a changed word,
// a swapped placeholder or added punctuation shows.
std::vector<Row> rows() {
  // Shared system error text; the rows that carry it expect it after the final colon, as in `...:
  // Permission denied`.
  const IoError denied{"Permission denied"};
  // A path with several components, for the `ChangedFileNotInChangeSet` row, whose message shows
  // it unchanged.
  const std::filesystem::path deep = "pkg/sub/mod.py";
  // These helpers wrap one alternative of a nested error variant in its error struct and then in
  // `CoreError`, so each row names only the alternative it tests.
  auto config = [](ConfigError::Variant v) { return CoreError(ConfigError{std::move(v)}); };
  auto git = [](GitError::Variant v) { return CoreError(GitError{std::move(v)}); };
  auto discovery = [](DiscoveryError::Variant v) {
    return CoreError(DiscoveryError{std::move(v)});
  };
  auto module = [](ModulePathError::Variant v) { return CoreError(ModulePathError{std::move(v)}); };
  using C = ConfigError;
  using G = GitError;
  using E = CoreError;
  // Rows run by group: configuration errors (2); Git, discovery, module path and input errors (3);
  // the missing provenance and index errors (1); the two change-source errors (2); then the JSON
  // and output-write kinds (1). Some expected texts differ from their input on purpose. The
  // `FileNotIndexed` row passes `pkg//sub/./mod.py` and expects `pkg/sub/mod.py`, and the rows
  // whose paths hold bytes that are not UTF-8 expect them replaced or quoted exactly as written.
  return {
      {config(C::ConfigurationUnreadable{"/r/pyproject.toml", denied}),
       "unable to read Kelvon configuration `/r/pyproject.toml`: Permission denied", 2},
      {config(C::ConfigurationUnparsable{"/r/pyproject.toml", "expected '='"}),
       "unable to parse Kelvon configuration `/r/pyproject.toml`: expected '='", 2},
      {config(C::EmptyRootList{"source-roots"}),
       "`tool.kelvon.source-roots` must contain at least one path", 2},
      {config(C::EmptyRootPath{"test-roots", ""}),
       "configured `test-roots` path `` must not be empty", 2},
      {config(C::RootNotRelative{"source-roots", "/abs"}),
       "configured `source-roots` path `/abs` must be relative to the repository root", 2},
      {config(C::RootParentComponent{"source-roots", "../x"}),
       "configured `source-roots` path `../x` must not contain `..`", 2},
      {config(C::DuplicateRoot{"test-roots", "tests"}),
       "configured `test-roots` path `tests` is listed more than once", 2},
      {config(C::RootMissing{"source-roots", "src"}),
       "configured `source-roots` path `src` does not exist under the repository root", 2},
      {config(C::ConfiguredRootNotDirectory{"test-roots", "tests"}),
       "configured `test-roots` path `tests` is not a directory", 2},
      {config(C::EmptyExcludePattern{}), "configured exclude pattern must not be empty", 2},
      {config(C::ExcludePatternBackslash{"a\\b"}),
       "configured exclude pattern `a\\b` must use `/`, not `\\`, as its separator", 2},
      {config(C::ExcludePatternNotRelative{"/a"}),
       "configured exclude pattern `/a` must be relative to the repository root", 2},
      {config(C::ExcludePatternParentComponent{"../a"}),
       "configured exclude pattern `../a` must not contain `..`", 2},
      {config(C::DuplicateExcludePattern{"build"}),
       "configured exclude pattern `build` is listed more than once", 2},
      {config(C::InvalidExcludePattern{ExclusionPatternError{"a[", "unclosed character class"}}),
       "invalid exclusion pattern `a[`: unclosed character class", 2},

      {git(G::RootInaccessible{"/r", denied}),
       "unable to access Git repository root `/r`: Permission denied", 3},
      {git(G::SpawnFailed{"finding the repository top level",
                          IoError{"No such file or directory"}}),
       "unable to run Git while finding the repository top level: No such file or directory", 3},
      {git(G::NotARepository{"/r", "fatal: not a git repository"}),
       "`/r` is not a Git repository: fatal: not a git repository", 3},
      {git(G::RootNotTopLevel{"/r/sub", "/r"}),
       "selected root `/r/sub` is inside Git repository `/r`; Git diff analysis currently requires "
       "the repository top level",
       3},
      {git(G::BaseNotACommit{"nope", "unknown revision"}),
       "Git base `nope` does not resolve to a commit: unknown revision", 3},
      {git(G::CommandFailed{.detail = "bad object", .activity = "listing changes"}),
       "Git failed while listing changes: bad object", 3},
      {git(G::NonUtf8Output{.activity = "listing untracked files", .what = "path"}),
       "Git returned non-UTF-8 path while listing untracked files", 3},
      {git(G::MalformedNameStatus{7}), "Git returned malformed name-status output near field 7", 3},
      {git(G::UnsafePath{"../x.py"}), "Git returned unsafe repository path `../x.py`", 3},

      {discovery(DiscoveryError::RepositoryRootUnreadable{"repo", denied}),
       "repository root `repo` does not exist or cannot be read: Permission denied", 3},
      {discovery(DiscoveryError::RepositoryRootNotDirectory{"repo"}),
       "repository root `repo` is not a directory", 3},
      {discovery(DiscoveryError::WalkFailed{"/r", "loop detected"}),
       "failed while walking repository `/r`: loop detected", 3},

      {module(ModulePathError::PathNotRelative{"/r/a.py"}),
       "Python path `/r/a.py` must be relative to the repository root", 3},
      {module(ModulePathError::PathNotPython{"a.txt"}), "Python path `a.txt` must end in `.py`", 3},
      {module(ModulePathError::PathNotImportable{"a-b.py"}),
       "Python path `a-b.py` does not identify an importable module", 3},
      {module(ModulePathError::NonUnicodeComponent{"caf\xe9/m.py", "caf\xe9"}),
       "Python path `caf\xEF\xBF\xBD/m.py` contains non-Unicode module component `\"caf\\xE9\"`",
       3},

      {CoreError(ImportParseError{"a.py", "invalid syntax at byte range 3..4"}),
       "unable to parse Python source `a.py`: invalid syntax at byte range 3..4", 3},
      {CoreError(E::NoPythonFiles{"/r"}), "no Python files were found under repository `/r`", 3},
      {CoreError(E::CanonicalizeRoot{"repo", IoError{"No such file or directory"}}),
       "unable to canonicalize repository root `repo`: No such file or directory", 3},
      // The native form of a path: invalid UTF-8 shows as U+FFFD.
      {CoreError(E::ReadSource{"pkg/caf\xff.py", denied}),
       "unable to read Python source `pkg/caf\xEF\xBF\xBD.py`: Permission denied", 3},
      {CoreError(E::AmbiguousModule{"pkg.mod", "src/pkg/mod.py", "lib/pkg/mod.py"}),
       "module `pkg.mod` maps to both `src/pkg/mod.py` and `lib/pkg/mod.py`; configure distinct "
       "`tool.kelvon.source-roots` or remove the ambiguous module",
       3},
      {CoreError(E::InputFileUnreadable{"missing.py"}),
       "input file `missing.py` does not exist or cannot be read", 3},
      {CoreError(E::InputFileOutsideRepository{"../x.py", "/r"}),
       "input file `../x.py` is outside repository `/r`", 3},
      {CoreError(E::FileNotIndexed{"pkg//sub/./mod.py"}),
       "Python file `pkg/sub/mod.py` was not indexed in this repository", 3},
      {CoreError(E::NoDependencyPath{.changed = "a.py", .affected = "t.py"}),
       "no dependency path exists from `t.py` to changed file `a.py`", 3},
      {CoreError(E::ChangedFileNotInChangeSet{deep, "HEAD"}),
       "changed file `pkg/sub/mod.py` is not part of the Git change set selected against base "
       "`HEAD`",
       3},
      {CoreError(E::GitExplanationUnavailable{}),
       "Git-aware dependency explanations are unavailable because repository configuration "
       "changed; run full validation",
       3},
      {CoreError(E::MissingEdgeProvenance{.dependent = "t.py", .dependency = "a.py"}),
       "repository graph has no import provenance for dependency edge `t.py` -> `a.py`", 1},
      {CoreError(E::IndexUnavailable{"database is locked"}),
       "persistent repository index is unavailable: database is locked", 1},
      {CoreError(E::NoChangeSource{}),
       "provide one or more changed files, `--changed`, or `--git-diff <base>`", 2},
      {CoreError(E::MultipleChangeSources{}),
       "provide exactly one change source: changed files, `--changed`, or `--git-diff <base>`", 2},

      {CliError::JsonSerialization{"number out of range"},
       "unable to serialize JSON output: number out of range", 1},
      {CliError::OutputWrite{IoError{"Broken pipe"}}, "unable to write command output: Broken pipe",
       1},
  };
}

// Each row is checked twice: its message directly, and its status through a failed outcome built
// with `std::unexpected`. The message is streamed when the status does not match, so the failing
// row can be found.
TEST(CliError, EveryMessageAndExitStatus) {
  for (const Row& row : rows()) {
    EXPECT_EQ(display_cli_error(row.error), row.message);
    EXPECT_EQ(exit_code_for(std::unexpected(row.error)), row.status) << row.message;
  }
}

// One row per variant of the core error, so that a new variant without a
// row (and a decided status) fails here.
TEST(CliError, TableCoversEveryCoreVariant) {
  // One flag per `CoreError` alternative, indexed as `Variant::index()` numbers them. Only core
  // rows set a flag, and a second row for the same alternative sets it again without harm.
  std::vector<bool> seen(std::variant_size_v<CoreError::Variant>);
  for (const Row& row : rows()) {
    if (const CoreError* core = row.error.get_if<CoreError>()) seen[core->value.index()] = true;
  }
  // A flag that is still false gives the index of an alternative with no row, which also means its
  // exit status goes unchecked.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i;
}

// The error line escapes what the message carries, Git's own diagnostics
// included: a path Git quotes may hold a line feed.
TEST(CliError, ErrorLineEscapesControlCharacters) {
  using E = CoreError;
  using G = GitError;
  // Unlike `Row`, the expected text here is the whole line from `error_line`, prefix and line feed
  // included.
  struct Case {
    CliError error;
    std::string line;
  };
  // Each case puts control bytes in a different field: an input path, a module name and both of
  // its paths, Git's own diagnostic, and a root path. A line feed must come out as \x0a and a tab
  // as \x09, so the message stays on one line and only the final line feed is real. The
  // output-write case has nothing to escape and shows the plain line.
  const Case cases[] = {
      {CoreError(E::InputFileUnreadable{.path = "a\x1b[2J\n.py"}),
       "error: input file `a\\x1b[2J\\x0a.py` does not exist or cannot be read\n"},
      {CoreError(E::AmbiguousModule{
           .module = "m\xc2\x9b", .first = "src/m\xc2\x9b.py", .second = "m\xc2\x9b/__init__.py"}),
       "error: module `m\\x9b` maps to both `src/m\\x9b.py` and `m\\x9b/__init__.py`; configure "
       "distinct `tool.kelvon.source-roots` or remove the ambiguous module\n"},
      {CoreError(GitError{G::CommandFailed{.detail = "warning: \x1b[1mw\nfatal: f\tg",
                                           .activity = "listing changes"}}),
       "error: Git failed while listing changes: warning: \\x1b[1mw\\x0afatal: f\\x09g\n"},
      {CoreError(GitError{G::RootNotTopLevel{.root = "r\n", .top_level = "/t"}}),
       "error: selected root `r\\x0a` is inside Git repository `/t`; Git diff analysis currently "
       "requires the repository top level\n"},
      {CliError::OutputWrite{IoError{"Broken pipe"}},
       "error: unable to write command output: Broken pipe\n"},
  };
  // The whole line is compared, so a missing prefix, an unescaped byte or a lost final line feed
  // each fails.
  for (const Case& c : cases) EXPECT_EQ(error_line(c.error), c.line);
}

// `{}` builds a successful `std::expected<void, CliError>`, which must map to 0.
TEST(CliError, SuccessIsStatusZero) { EXPECT_EQ(exit_code_for({}), 0); }

}  // namespace
}  // namespace kelvon::cli
