/*
 * Tests the source-root helpers against a temporary directory tree. It covers path containment by
 * whole components, inference of a `src` root from the disk or from known paths, checks of
 * configured roots against both, and resolution that falls back to inference when nothing is
 * configured. gtest builds a new fixture for every TEST_F, so each of those tests gets its own
 * TempTree to fill with make_file and make_directory. Failures are compared by the text from
 * display_config_error, so the exact messages are part of what is tested.
 */
#include "python/source_roots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "testing/temp_tree.h"

namespace kelvon::python {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

class SourceRootsTest : public ::testing::Test {
 protected:
  // Parent directories are created first so that nested paths such as "src/x.py" work; the
  // ofstream temporary writes nothing and closes at the end of the statement, leaving an empty
  // file.
  void make_file(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "";
  }
  void make_directory(const fs::path& relative) { fs::create_directories(root_ / relative); }

  testing::TempTree tree_{"kelvon-roots"};
  // Members initialize in declaration order, so tree_ must stay declared before root_, which reads
  // it.
  fs::path root_ = tree_.root();
};

TEST(PathLiesUnder, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool under;
  };
  // Matching is by whole components: "ab/c.py" is not under "a". Empty and "." components on the
  // path side are dropped ("a//b", "a/./b"), but a leading "./" keeps "./a/x.py" out of "a". The
  // empty root holds "x.py", and "a/" counts as under "a".
  const Case cases[] = {
      {"a/b.py", "a", true},    {"ab/c.py", "a", false},    {"a", "a", true},
      {"a/b.py", "a/b", false}, {"a//b/x.py", "a/b", true}, {"a/./b/x.py", "a/b", true},
      {"./a/x.py", "a", false}, {"x.py", "", true},         {"a/", "a", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_lies_under(c.path, c.root), c.under) << c.path << " under " << c.root;
  }
}

// With no `src` directory and no known paths the result is the repository root itself, written "".
TEST_F(SourceRootsTest, InfersSrcFromTheDirectoryOrFromKnownPaths) {
  EXPECT_EQ(infer_source_roots(root_, {}), Paths{""});

  const Paths removed = {"src/removed.py"};
  // A known path under "src/" is enough even when nothing is on disk, while the lookalikes
  // "srcs/a.py" and "src.py" are not.
  EXPECT_EQ(infer_source_roots(root_, removed), Paths{"src"});
  const Paths lookalike = {"srcs/a.py", "src.py"};
  EXPECT_EQ(infer_source_roots(root_, lookalike), Paths{""});

  make_file("src");  // a file named src is no source root
  EXPECT_EQ(infer_source_roots(root_, {}), Paths{""});
  // Removed so that the symlink below can take the name `src`.
  fs::remove(root_ / "src");

  make_directory("real");
  // A symlink to a directory counts as a `src` directory.
  fs::create_directory_symlink(root_ / "real", root_ / "src");
  EXPECT_EQ(infer_source_roots(root_, {}), Paths{"src"});
}

TEST_F(SourceRootsTest, ConfiguredRootsAreCheckedAgainstDiskAndKnownPaths) {
  make_directory("app");
  make_file("notes.txt");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  const Paths removed = {"lib/removed.py"};

  struct Case {
    Paths configured;
    Paths known;
    std::string error;  // empty: the check passes
  };
  // A root passes if it is a directory on disk or a prefix of a known path ("lib" through
  // "lib/removed.py"); a dangling symlink is reported as missing, not as a non-directory.
  const std::vector<Case> cases = {
      {{"app", ""}, {}, ""},
      {{"lib"}, removed, ""},
      {{"lib"},
       {},
       "configured `source-roots` path `lib` does not exist under the repository root"},
      {{"app", "notes.txt"}, {}, "configured `source-roots` path `notes.txt` is not a directory"},
      {{"dangling"},
       {},
       "configured `source-roots` path `dangling` does not exist under the repository root"},
      // The first failing root is reported.
      {{"missing", "notes.txt"},
       {},
       "configured `source-roots` path `missing` does not exist under the repository root"},
  };
  for (const Case& c : cases) {
    const auto checked = check_configured_roots(root_, c.known, c.configured, "source-roots");
    // Success maps to the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? std::string() : display_config_error(checked.error()), c.error);
  }
}

// Unconfigured roots are inferred (here `src`, with no test roots); configured lists come back as
// given, in order and including "".
TEST_F(SourceRootsTest, ResolvesConfiguredOrInferredRoots) {
  make_directory("src");
  make_directory("lib");
  make_directory("tests");

  const auto inferred = resolve_configured_roots(RepositoryConfiguration{}, root_, {});
  ASSERT_TRUE(inferred.has_value());
  EXPECT_EQ(*inferred, (RepositoryRoots{{"src"}, {}}));

  RepositoryConfiguration configured;
  configured.source_roots = Paths{"lib", ""};
  configured.test_roots = Paths{"tests"};
  const auto roots = resolve_configured_roots(configured, root_, {});
  ASSERT_TRUE(roots.has_value());
  EXPECT_EQ(*roots, (RepositoryRoots{{"lib", ""}, {"tests"}}));
}

// Source roots are checked first: with both lists bad, only the source error shows; once they are
// unconfigured, inference runs instead and the test-root error surfaces.
TEST_F(SourceRootsTest, SourceRootFailureComesBeforeTestRootFailure) {
  RepositoryConfiguration configuration;
  configuration.source_roots = Paths{"nosrc"};
  configuration.test_roots = Paths{"notests"};
  auto roots = resolve_configured_roots(configuration, root_, {});
  ASSERT_FALSE(roots.has_value());
  EXPECT_EQ(display_config_error(roots.error()),
            "configured `source-roots` path `nosrc` does not exist under the repository root");

  configuration.source_roots.reset();
  roots = resolve_configured_roots(configuration, root_, {});
  ASSERT_FALSE(roots.has_value());
  EXPECT_EQ(display_config_error(roots.error()),
            "configured `test-roots` path `notests` does not exist under the repository root");
}

}  // namespace
}  // namespace kelvon::python
