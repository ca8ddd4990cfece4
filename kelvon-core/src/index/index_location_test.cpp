/*
 * Tests the cache-folder fallback order, the repository key, and the folder each location kind
 * resolves to. fake_lookup answers from a fixed map and a fixed password home, so no test changes
 * the process environment. One test runs the real system lookup and is skipped unless
 * XDG_CACHE_HOME is absolute.
 */
#include "index/index_location.h"

#include <gtest/gtest.h>

#include <map>

#include "index/blake3_hash.h"

namespace kelvon::index {
namespace {

namespace fs = std::filesystem;

// A lookup over a fixed environment and password database entry.
UserFolderLookup fake_lookup(std::map<std::string, std::string, std::less<>> environment,
                             std::optional<std::string> password_home) {
  // The map's std::less<> lets find take the string_view name directly. Both lambdas capture by
  // value, so the lookup stays valid after the arguments are gone.
  return UserFolderLookup{[environment](std::string_view name) -> std::optional<std::string> {
                            auto it = environment.find(name);
                            if (it == environment.end()) return std::nullopt;
                            return it->second;
                          },
                          [password_home] { return password_home; }};
}

TEST(UserCacheFolder, FallsBackPastUnsetEmptyAndRelativeValues) {
  struct Case {
    std::map<std::string, std::string, std::less<>> environment;
    std::optional<std::string> password_home;
    std::optional<fs::path> expected;
  };
  // Each row is an environment, a password home and the expected folder. Rows two and three show
  // an empty or relative XDG_CACHE_HOME falling through to HOME. Rows five and six show an empty
  // or relative HOME falling through to the password home. The last three rows, with no absolute
  // value anywhere, expect none.
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/pw", "/xdg/kelvon"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u"}}, "/pw", "/home/u/.cache/kelvon"},
      {{{"XDG_CACHE_HOME", "rel/cache"}, {"HOME", "/home/u"}}, "/pw", "/home/u/.cache/kelvon"},
      {{{"HOME", "/home/u"}}, "/pw", "/home/u/.cache/kelvon"},
      {{{"HOME", ""}}, "/pw", "/pw/.cache/kelvon"},
      {{{"HOME", "home/u"}}, "/pw", "/pw/.cache/kelvon"},
      {{}, "/pw", "/pw/.cache/kelvon"},
      {{}, "", std::nullopt},
      {{}, "relative", std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The streamed text names the row's expected folder, so a failure inside the loop shows which
    // case broke.
    EXPECT_EQ(user_cache_folder(fake_lookup(c.environment, c.password_home)), c.expected)
        << (c.expected ? c.expected->string() : "none");
  }
}

TEST(UserCacheFolder, SystemLookupFindsTheTestEnvironmentsCache) {
  // ctest points XDG_CACHE_HOME at a folder of the build tree.
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative or empty value would be skipped by user_cache_folder, so the expectation below
  // could not hold and the test is skipped instead.
  if (xdg == nullptr || *xdg != '/') GTEST_SKIP() << "XDG_CACHE_HOME is not absolute here";
  EXPECT_EQ(user_cache_folder(system_user_folder_lookup()), fs::path(xdg) / "kelvon");
}

TEST(RepositoryKey, IsTheDigestOfTheRootsNativeBytes) {
  const fs::path root = "/work/repo";
  // Comparing against the digest of the literal text shows the key hashes exactly the path's
  // bytes, with nothing added.
  EXPECT_EQ(repository_key(root), blake3_hex("/work/repo"));
  EXPECT_EQ(repository_key(root), repository_key(fs::path("/work/repo")));
  EXPECT_NE(repository_key(root), repository_key("/work/repo2"));
  // A lone \xe9 byte is not valid UTF-8, yet the key still comes out as 64 lowercase hex digits
  // because the native bytes are hashed as they are.
  const std::string key = repository_key(fs::path("/tmp/caf\xe9"));  // not UTF-8
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ResolveIndexDirectory, OneCasePerLocation) {
  const fs::path root = "/work/repo";
  // Only XDG_CACHE_HOME is set, so Default must resolve under /xdg/kelvon.
  const auto lookup = fake_lookup({{"XDG_CACHE_HOME", "/xdg"}}, std::nullopt);
  EXPECT_EQ(resolve_index_directory({IndexLocation::Disabled{}}, root, lookup), std::nullopt);
  EXPECT_EQ(resolve_index_directory({IndexLocation::Custom{"/elsewhere/idx"}}, root, lookup),
            fs::path("/elsewhere/idx"));
  // Expected result: /xdg/kelvon/repositories followed by the 64-digit key of /work/repo.
  EXPECT_EQ(resolve_index_directory({IndexLocation::Default{}}, root, lookup),
            fs::path("/xdg/kelvon/repositories") / repository_key(root));
  // No per-user folder at all: in memory, exactly as Disabled.
  EXPECT_EQ(
      resolve_index_directory({IndexLocation::Default{}}, root, fake_lookup({}, std::nullopt)),
      std::nullopt);
}

}  // namespace
}  // namespace kelvon::index
