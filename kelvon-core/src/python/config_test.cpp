/*
 * Exercises load_repository_configuration end to end by writing pyproject.toml into a fresh
 * temporary tree and checking either the decoded RepositoryConfiguration or the displayed error
 * message. The fixture's write replaces the file before each case, so the table-driven tests reuse
 * one tree. load_error hides the temporary path behind {file}, so the expected messages are fixed
 * strings. Cases cover defaults, normalisation, decode and syntax errors, unreadable and
 * non-regular files, and which error wins when several are present.
 */
#include "python/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "testing/guarded_fifo.h"
#include "testing/temp_tree.h"

namespace kelvon::python {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using Patterns = std::vector<std::string>;

class ConfigTest : public ::testing::Test {
 protected:
  // Binary mode with trunc writes the bytes exactly as given, including invalid UTF-8 and a BOM,
  // and discards the previous case's content.
  void write(std::string_view text) {
    std::ofstream out(root_ / "pyproject.toml", std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The message of the load's error, with the file path shown as {file};
  // empty when the load succeeds.
  std::string load_error() {
    const auto loaded = load_repository_configuration(root_);
    if (loaded) return "";
    std::string message = display_config_error(loaded.error());
    const std::string file = (root_ / "pyproject.toml").string();
    // Only the first occurrence of the path is replaced; an empty result means success, so
    // expecting "" asserts that the load worked.
    if (const size_t at = message.find(file); at != std::string::npos) {
      message.replace(at, file.size(), "{file}");
    }
    return message;
  }

  // Declared before root_ so it is constructed first; root_ is read from it.
  testing::TempTree tree_{"kelvon-config"};
  fs::path root_ = tree_.root();
};

TEST_F(ConfigTest, MissingFileGivesTheDefaults) {
  const auto loaded = load_repository_configuration(root_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, RepositoryConfiguration{});
}

TEST_F(ConfigTest, DecodesAndNormalisesTheKelvonTable) {
  struct Case {
    const char* text;
    RepositoryConfiguration expected;
  };
  // Foreign tables, a `tool` without `kelvon`, and an empty `[tool.kelvon]` all give defaults; `.`
  // becomes the empty path, `1:build` is kept because only a letter before ':' counts as a drive,
  // and a leading UTF-8 BOM does not stop decoding.
  const std::vector<Case> cases = {
      {"", {}},
      {"[project]\nname = \"demo\"\n[tool.black]\nline-length = 88\nexclude = 3\n", {}},
      {"[tool]\nother = 1\n", {}},
      {"[tool.kelvon]\n", {}},
      {"[tool.kelvon]\nsource-roots = [\"src\", \"./lib/\", \".\"]\ntest-roots = "
       "[\"tests//unit\"]\n",
       {{}, Paths{"src", "lib", ""}, Paths{"tests/unit"}}},
      {"[tool.kelvon]\nexclude = [\"build\", \"a/./b//c\", \"1:build\", \"**/*_pb2.py\"]\n",
       {{"build", "a/b/c", "1:build", "**/*_pb2.py"}, std::nullopt, std::nullopt}},
      {"tool = { kelvon = { exclude = [\"x\"] } }\n", {{"x"}, std::nullopt, std::nullopt}},
      {"tool.kelvon.source-roots = [\"src\"]\n", {{}, Paths{"src"}, std::nullopt}},
      {"[tool.kelvon]\nexclude = []\n", {}},
      {"\xEF\xBB\xBF[tool.kelvon]\nexclude = [\"x\"]\n", {{"x"}, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    write(c.text);
    const auto loaded = load_repository_configuration(root_);
    ASSERT_TRUE(loaded.has_value()) << c.text << display_config_error(loaded.error());
    EXPECT_EQ(*loaded, c.expected) << c.text;
  }
}

TEST_F(ConfigTest, DecodeErrorsAreUnparsable) {
  struct Case {
    const char* text;
    std::string message;
  };
  const std::string prefix = "unable to parse Kelvon configuration `{file}`: ";
  // Columns point at the offending value or key: column 16 is the opening quote of "src", and
  // column 17 the `1` after `["a", `.
  const std::vector<Case> cases = {
      {"[tool.kelvon]\nexclude = []\nfoo = 1\n",
       prefix + "unknown field `foo`, expected one of `source-roots`, `test-roots`, `exclude` at "
                "line 3, "
                "column 1"},
      {"[tool.kelvon]\nsource-roots = \"src\"\n",
       prefix + "invalid type: string \"src\", expected a sequence for key "
                "`tool.kelvon.source-roots` at "
                "line 2, column 16"},
      {"[tool.kelvon]\nexclude = [\"a\", 1]\n",
       prefix +
           "invalid type: integer `1`, expected a string for key `tool.kelvon.exclude` at line 2, "
           "column 17"},
      {"tool = 1\n",
       prefix + "invalid type: integer `1`, expected a table for key `tool` at line 1, column 8"},
      {"[[tool.kelvon]]\n",
       prefix + "invalid type: array, expected a table for key `tool.kelvon` at line 1, column 1"},
      // The first problem in the file is the one reported, whatever the key order.
      {"[tool.kelvon]\nzzz = 1\nexclude = 2\n",
       prefix +
           "unknown field `zzz`, expected one of `source-roots`, `test-roots`, `exclude` at line "
           "2, column 1"},
  };
  for (const Case& c : cases) {
    write(c.text);
    EXPECT_EQ(load_error(), c.message) << c.text;
  }
}

TEST_F(ConfigTest, SyntaxErrorsAndRepeatedKeysAreUnparsable) {
  // An unclosed header, a key given twice, the same key once quoted and once bare, and an unknown
  // escape are all parse errors from toml++, so each is Unparsable.
  for (const char* text : {"[tool.kelvon\n", "[tool.kelvon]\nexclude = []\nexclude = []\n",
                           "[tool.kelvon]\n\"exclude\" = []\nexclude = []\n", "a = \"\\q\"\n"}) {
    write(text);
    const auto loaded = load_repository_configuration(root_);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_TRUE(loaded.error().is<ConfigError::ConfigurationUnparsable>()) << text;
    EXPECT_TRUE(load_error().starts_with("unable to parse Kelvon configuration `{file}`: "));
  }
}

TEST_F(ConfigTest, UnreadableFileIsNotUnparsable) {
  // The lone byte \xe9 is not valid UTF-8, so the load fails as unreadable before any parsing.
  write("[tool.kelvon]\nexclude = [\"caf\xe9\"]\n");
  EXPECT_EQ(load_error(),
            "unable to read Kelvon configuration `{file}`: stream did not contain valid UTF-8");

  fs::remove(root_ / "pyproject.toml");
  // A directory in the file's place fails the read with the system's "Is a directory" text instead
  // of being treated as missing.
  fs::create_directory(root_ / "pyproject.toml");
  EXPECT_EQ(load_error(), "unable to read Kelvon configuration `{file}`: Is a directory");
}

// None of these may be opened for a blocking read: each fails at once, and
// a link that leads nowhere is a missing file.
TEST_F(ConfigTest, WhatIsNotARegularFileFailsAtOnce) {
  const fs::path file = root_ / "pyproject.toml";
  // A FIFO under another name, reached only through the link in one case and checked once more
  // after all cases.
  testing::GuardedFifo elsewhere(tree_.path("elsewhere.fifo"));
  ASSERT_TRUE(elsewhere.made());
  struct Case {
    const char* name;
    fs::path link_target;  // none: a FIFO itself
    std::string error;
  };
  const std::string not_regular =
      "unable to read Kelvon configuration `{file}`: not a regular file";
  const Case cases[] = {
      {"FIFO", {}, not_regular},
      {"link to a FIFO", tree_.path("elsewhere.fifo"), not_regular},
      {"link to a character device", "/dev/null", not_regular},
      {"dangling link", tree_.path("nowhere"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    std::optional<testing::GuardedFifo> fifo;
    if (c.link_target.empty()) {
      // Each case starts from a removed file, then puts either a FIFO or a symlink at
      // pyproject.toml.
      ASSERT_TRUE(fifo.emplace(file).made());
    } else {
      fs::create_symlink(c.link_target, file);
    }
    EXPECT_EQ(load_error(), c.error);
    if (fifo) {
      // Per the test's rule, the load must not have opened the FIFO for a blocking read, so it
      // reports no released reader.
      EXPECT_FALSE(fifo->released_a_reader());
    }
  }
  EXPECT_FALSE(elsewhere.released_a_reader());
}

TEST_F(ConfigTest, InvalidRootListsAndPatterns) {
  struct Case {
    const char* table;
    const char* message;
  };
  // Each row is the body of `[tool.kelvon]`; the last three rows combine errors to pin down which
  // one is reported first.
  const Case cases[] = {
      {"source-roots = []", "`tool.kelvon.source-roots` must contain at least one path"},
      {"test-roots = []", "`tool.kelvon.test-roots` must contain at least one path"},
      {"source-roots = [\"src\", \"\"]", "configured `source-roots` path `` must not be empty"},
      {"source-roots = [\"src\", \"./src/\"]",
       "configured `source-roots` path `./src/` is listed more than once"},
      {"test-roots = [\".\", \"./\"]",
       "configured `test-roots` path `./` is listed more than once"},
      {"source-roots = [\"a/../b\"]",
       "configured `source-roots` path `a/../b` must not contain `..`"},
      {"source-roots = [\"/abs\"]",
       "configured `source-roots` path `/abs` must be relative to the repository root"},
      {"source-roots = [\"C:/abs\"]",
       "configured `source-roots` path `C:/abs` must be relative to the repository root"},
      {"test-roots = [\"c:abs\"]",
       "configured `test-roots` path `c:abs` must be relative to the repository root"},
      {"exclude = [\"\"]", "configured exclude pattern must not be empty"},
      {"exclude = [\"./\"]", "configured exclude pattern must not be empty"},
      {"exclude = [\"build\", \"./build/\"]",
       "configured exclude pattern `./build/` is listed more than once"},
      {"exclude = [\"C:\\\\build\"]",
       "configured exclude pattern `C:\\build` must use `/`, not `\\`, as its separator"},
      {"exclude = [\"c:build\"]",
       "configured exclude pattern `c:build` must be relative to the repository root"},
      {"exclude = [\"/build\"]",
       "configured exclude pattern `/build` must be relative to the repository root"},
      {"exclude = [\"a/../b\"]", "configured exclude pattern `a/../b` must not contain `..`"},
      // Root lists come first, source roots before test roots, and every
      // pattern passes the textual checks before any is compiled.
      {"exclude = [\"\"]\nsource-roots = []",
       "`tool.kelvon.source-roots` must contain at least one path"},
      {"test-roots = []\nsource-roots = [\"..\"]",
       "configured `source-roots` path `..` must not contain `..`"},
      {"exclude = [\"[abc\", \"\"]", "configured exclude pattern must not be empty"},
  };
  for (const Case& c : cases) {
    write(std::string("[tool.kelvon]\n") + c.table + "\n");
    EXPECT_EQ(load_error(), c.message) << c.table;
  }
}

TEST_F(ConfigTest, GlobErrorsComeFromCompilingTheNormalisedPatterns) {
  write("[tool.kelvon]\nexclude = [\"ok/*.py\", \"./[abc\"]\n");
  const auto loaded = load_repository_configuration(root_);
  ASSERT_FALSE(loaded.has_value());
  // Checked by variant type and by the pattern stored in the compiler's error, not only by the
  // message text.
  const auto* invalid = std::get_if<ConfigError::InvalidExcludePattern>(&loaded.error().value);
  ASSERT_NE(invalid, nullptr) << display_config_error(loaded.error());
  EXPECT_EQ(invalid->error.pattern, "[abc");
  EXPECT_TRUE(load_error().starts_with("invalid exclusion pattern `[abc`: ")) << load_error();
}

}  // namespace
}  // namespace kelvon::python
