/*
 * Checks the three path-text conversions on chosen inputs. portable_path_text is tested against
 * the parse rules: collapsed separators, a dropped inner ".", a kept leading ".", a kept "..", the
 * root, and lossy UTF-8. path_from_slash_text is tested against its component list and a round
 * trip, and compare_portable_paths against byte order.
 */
#include "analysis/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvon::analysis {
namespace {

namespace fs = std::filesystem;

TEST(PortablePathText, JoinsTheParsedComponentsWithSlash) {
  struct Case {
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"pkg/sub/mod.py", "pkg/sub/mod.py"},
      {"", ""},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/.", "a"},
      {"a/b/", "a/b"},
      {"./a", "./a"},
      {".", "."},
      {"a/../b", "a/../b"},
      {"/a/b", "/a/b"},
      {"/", "/"},
      {"caf\xE9/x.py", "caf\xEF\xBF\xBD/x.py"},
  };
  // The input is streamed into the failure message, so a failing case names its path.
  for (const Case& c : cases) EXPECT_EQ(portable_path_text(c.path), c.text) << c.path;
  // The root comes out as its own "/" component, not as a prefix of "a", and the inner "." is
  // still dropped.
  EXPECT_EQ(path_text_components("/a/./b"), (std::vector<std::string>{"/", "a", "b"}));
}

TEST(PathFromSlashText, AppendsEachNonEmptyPiece) {
  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& c : p) out.push_back(c.string());
    return out;
  };
  EXPECT_EQ(components(path_from_slash_text("pkg/sub/mod.py")),
            (std::vector<std::string>{"pkg", "sub", "mod.py"}));
  EXPECT_EQ(components(path_from_slash_text("a//b")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(path_from_slash_text("").empty());
  // A leading "/" only gives an empty piece, which is skipped, so slash text never produces a root
  // and "/a" comes back relative.
  EXPECT_TRUE(path_from_slash_text("/").empty());
  EXPECT_FALSE(path_from_slash_text("/a").is_absolute());
  EXPECT_EQ(portable_path_text(path_from_slash_text("pkg/sub/mod.py")), "pkg/sub/mod.py");
}

TEST(ComparePortablePaths, OrdersByTheBytesOfTheText) {
  // Component by component a/b.py would come first; as text "." < "/".
  EXPECT_LT(compare_portable_paths("a.py", "a/b.py"), 0);
  EXPECT_GT(compare_portable_paths("a/b.py", "a.py"), 0);
  EXPECT_LT(compare_portable_paths("a", "a/b"), 0);
  EXPECT_EQ(compare_portable_paths("a//b", "a/b"), 0);
  // Bytes compare unsigned: a non-ASCII name sorts after every ASCII one.
  EXPECT_LT(compare_portable_paths("z.py", "\xC3\xA9.py"), 0);
}

}  // namespace
}  // namespace kelvon::analysis
