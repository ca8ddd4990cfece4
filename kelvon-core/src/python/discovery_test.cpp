/*
 * Tests discover_python_files against real trees that TempTree builds in a mkdtemp scratch folder,
 * writing files, folders and links under base()/repo and restoring the permissions of locked
 * folders before removing everything. Each test compares the sorted relative paths, as strings
 * from texts, and where pruning matters the visit counters; the error tests also compare the exact
 * display_discovery_error text.
 */
#include "python/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kelvon::python {
namespace {

namespace fs = std::filesystem;

// A scratch folder holding a repository under "repo".
class TempTree {
 public:
  TempTree() {
    std::string templ = (fs::temp_directory_path() / "kelvon-discovery-XXXXXX").string();
    base_ = mkdtemp(templ.data());
    fs::create_directory(root());
  }
  ~TempTree() {
    std::error_code ec;
    // Folders locked with perms::none are reopened first, since remove_all cannot enter a folder
    // without permissions.
    for (const fs::path& p : locked_) fs::permissions(p, fs::perms::owner_all, ec);
    fs::remove_all(base_, ec);
  }
  fs::path base() const { return base_; }
  fs::path root() const { return base_ / "repo"; }
  void file(const std::string& rel) {
    fs::create_directories((root() / rel).parent_path());
    std::ofstream(root() / rel) << "x = 1\n";
  }
  void dir(const std::string& rel) { fs::create_directories(root() / rel); }
  void link(const std::string& rel, const std::string& target) {
    fs::create_symlink(target, root() / rel);
  }
  void lock(const std::string& rel) {
    locked_.push_back(root() / rel);
    fs::permissions(locked_.back(), fs::perms::none);
  }

 private:
  fs::path base_;
  std::vector<fs::path> locked_;
};

std::vector<std::string> texts(const DiscoveredFiles& d) {
  std::vector<std::string> out;
  for (const fs::path& p : d.files) out.push_back(p.string());
  return out;
}

ExclusionMatcher build(const std::vector<std::string>& patterns) {
  auto m = build_exclusion_matcher(patterns);
  EXPECT_TRUE(m.has_value());
  // EXPECT_TRUE records a failure without stopping the test, and an empty default matcher lets it
  // go on.
  return m ? std::move(*m) : ExclusionMatcher();
}

TEST(DiscoverPythonFiles, SkipsToolFoldersAndLinksAndSortsByComponent) {
  TempTree t;
  for (const char* f : {"a.py", "a-b.py", "a/b.py", "x.PY", "x.pyi", ".py", "notes.txt",
                        "pkg/__init__.py", "pkg/mod.py", "pkg/.git/hooks/h.py", "pkg/venv/v.py",
                        "pkg/__pycache__/c.py", "Venv/ok.py", ".Git/ok.py", ".venv/lib/x.py"}) {
    t.file(f);
  }
  t.link("link_dir", "pkg");
  t.link("link.py", "a.py");

  auto found = discover_python_files(t.root(), ExclusionMatcher());
  ASSERT_TRUE(found.has_value()) << display_discovery_error(found.error());
  // Byte order puts ".Git" before "Venv" and both before lowercase names; "a/b.py" precedes
  // "a-b.py" and "a.py" because "/" sorts lowest, and "-" before "." orders the last two. x.PY,
  // x.pyi, .py and link.py are left out, and nothing below pkg/.git, pkg/venv, pkg/__pycache__ or
  // .venv appears, while Venv and .Git, differing in case, are walked.
  EXPECT_EQ(texts(*found), (std::vector<std::string>{".Git/ok.py", "Venv/ok.py", "a/b.py", "a-b.py",
                                                     "a.py", "pkg/__init__.py", "pkg/mod.py"}));
  // The root, a, pkg, Venv and .Git; the linked directory is an entry only.
  EXPECT_EQ(found->directories_visited, 5u);
  // Those five, 2 links, 6 other files at the top and 5 files below.
  EXPECT_EQ(found->entries_visited, 18u);
}

TEST(DiscoverPythonFiles, RootNamedLikeASkippedFolderIsWalked) {
  TempTree t;
  t.file("m.py");
  // Renaming makes the root itself "venv"; the filter keeps depth 0 whatever its name.
  fs::rename(t.root(), t.base() / "venv");
  auto found = discover_python_files(t.base() / "venv", ExclusionMatcher());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(texts(*found), std::vector<std::string>{"m.py"});
}

TEST(DiscoverPythonFiles, ExcludePatternsDropFilesAndPruneFolders) {
  TempTree t;
  for (const char* f : {"x.py", "m_pb2.py", "build/x.py", "build/sub/y.py", "pkg/m.py",
                        "pkg/m_pb2.py", "pkg/sub/n_pb2.py"}) {
    t.file(f);
  }
  struct Case {
    const char* pattern;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"build", {"m_pb2.py", "pkg/m.py", "pkg/m_pb2.py", "pkg/sub/n_pb2.py", "x.py"}},
      {"build/*.py",
       {"build/sub/y.py", "m_pb2.py", "pkg/m.py", "pkg/m_pb2.py", "pkg/sub/n_pb2.py", "x.py"}},
      {"*.py", {"build/sub/y.py", "build/x.py", "pkg/m.py", "pkg/m_pb2.py", "pkg/sub/n_pb2.py"}},
      {"**/*_pb2.py", {"build/sub/y.py", "build/x.py", "pkg/m.py", "x.py"}},
  };
  for (const Case& c : cases) {
    auto found = discover_python_files(t.root(), build({c.pattern}));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(texts(*found), c.files) << c.pattern;
  }
  // The excluded folder is not entered: nothing below it is visited.
  auto pruned = discover_python_files(t.root(), build({"build"}));
  ASSERT_TRUE(pruned.has_value());
  // build is dropped before it is entered, so neither it nor build/sub is counted.
  EXPECT_EQ(pruned->directories_visited, 3u);  // the root, pkg, pkg/sub
}

// Names keep their bytes; patterns see U+FFFD in place of invalid UTF-8.
TEST(DiscoverPythonFiles, NonUnicodeNamesAreKeptAndMatchedLossily) {
  TempTree t;
  t.file("caf\xE9/m.py");
  t.file("ok/caf\xE9.py");
  auto all = discover_python_files(t.root(), ExclusionMatcher());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(texts(*all), (std::vector<std::string>{"caf\xE9/m.py", "ok/caf\xE9.py"}));
  // The pattern equals the lossy text of the first folder's name, so that folder is pruned; "ok"
  // and the full path of the other file do not match, and its raw bytes stay in the result.
  auto some = discover_python_files(t.root(), build({"caf\xEF\xBF\xBD"}));
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ(texts(*some), std::vector<std::string>{"ok/caf\xE9.py"});
}

TEST(DiscoverPythonFiles, RootThatIsMissingOrAFileFails) {
  TempTree t;
  t.file("f.py");
  auto missing = discover_python_files(t.root() / "nope", ExclusionMatcher());
  ASSERT_FALSE(missing.has_value());
  // stat fails on the missing path, and the message names the root as given, not a canonical form.
  ASSERT_TRUE(missing.error().is<DiscoveryError::RepositoryRootUnreadable>());
  EXPECT_EQ(display_discovery_error(missing.error()),
            "repository root `" + (t.root() / "nope").string() +
                "` does not exist or cannot be read: No such file or directory");

  // stat succeeds on a file, so the directory check yields RepositoryRootNotDirectory.
  auto file = discover_python_files(t.root() / "f.py", ExclusionMatcher());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(display_discovery_error(file.error()),
            "repository root `" + (t.root() / "f.py").string() + "` is not a directory");
}

TEST(DiscoverPythonFiles, LinkedRootIsWalkedFromItsCanonicalPath) {
  TempTree t;
  t.file("pkg/m.py");
  fs::create_directory_symlink(t.root(), t.base() / "alias");
  // stat follows the alias and realpath resolves it, so paths come out relative to the real repo
  // folder.
  auto found = discover_python_files(t.base() / "alias", ExclusionMatcher());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(texts(*found), std::vector<std::string>{"pkg/m.py"});
}

// The superuser may read any folder, so the walk runs as an unprivileged
// user in a child process to meet one it cannot open.
TEST(DiscoverPythonFiles, UnreadableSubfolderFailsNamingTheCanonicalRoot) {
  TempTree t;
  t.file("ok.py");
  t.file("locked/x.py");
  // mkdtemp creates the base for its owner only; opening it to group and others lets the
  // unprivileged child reach repo.
  fs::permissions(t.base(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  // Walking through this alias checks that the message names the canonical root, not the alias.
  fs::create_directory_symlink(t.root(), t.base() / "alias");
  t.lock("locked");
  const std::string expected = "failed while walking repository `" +
                               fs::canonical(t.root()).string() + "`: cannot open directory `" +
                               fs::canonical(t.root()).string() + "/locked`: Permission denied";
  // The body runs in a child process: as superuser it switches group then user id, exiting 2 if
  // either fails, since the group can no longer be changed after setuid; it exits 0 only for a
  // WalkFailed whose full text matches, and its stderr must contain Permission denied.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        auto found = discover_python_files(t.base() / "alias", ExclusionMatcher());
        const std::string message = found ? "" : display_discovery_error(found.error());
        std::fprintf(stderr, "%s\n", message.c_str());
        _exit(!found && found.error().is<DiscoveryError::WalkFailed>() && message == expected ? 0
                                                                                              : 1);
      },
      ::testing::ExitedWithCode(0), "Permission denied");
}

}  // namespace
}  // namespace kelvon::python
