// Test support: a temporary Git repository, removed with everything in it
// when the object goes.
//
//   TempGitRepo repo;
//   repo.write("a.py", "import b\n");
//   repo.commit("first");
//
// Every Git run of the helper has a fixed identity and dates and reads
// neither the system's nor the user's configuration. Constructing one also
// sets GIT_CONFIG_NOSYSTEM and GIT_CONFIG_GLOBAL in this test process, so
// the Git runs of the code under test see the same isolation.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/child_process.h"
#include "testing/temp_tree.h"

namespace kelvon::testing {

class TempGitRepo {
 public:
  explicit TempGitRepo(std::string_view tag = "kelvon-git") : tree_(tag) {
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    git({"init", "-q", "-b", "main"});
  }
  TempGitRepo(const TempGitRepo&) = delete;
  TempGitRepo& operator=(const TempGitRepo&) = delete;

  // The canonical root of the work tree.
  const std::filesystem::path& root() const { return tree_.root(); }
  std::filesystem::path path(std::string_view relative) const { return tree_.path(relative); }

  // Writes `content` to `relative`, creating the parent folders.
  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    return tree_.write(relative, content);
  }
  std::filesystem::path make_directory(std::string_view relative) const {
    return tree_.make_directory(relative);
  }
  // Removes a file or a folder with everything in it.
  void remove(std::string_view relative) const {
    std::error_code ignored;
    std::filesystem::remove_all(tree_.path(relative), ignored);
  }

  // Runs git -C ROOT ARGUMENTS... and returns its standard output; a failed
  // run fails the current test (and returns what it printed).
  std::string git(const std::vector<std::string>& arguments) const {
    return git_in(root(), arguments);
  }

  // The same, in another folder (a nested repository, say).
  static std::string git_in(const std::filesystem::path& folder,
                            const std::vector<std::string>& arguments) {
    std::vector<std::string> full = {"-C", folder.string(),      "-c", "commit.gpgsign=false",
                                     "-c", "core.autocrlf=false"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    auto result = git::run_child_process("git", full, identity());
    if (!result) {
      ADD_FAILURE() << "git could not start: errno " << result.error();
      return {};
    }
    if (!result->succeeded()) {
      std::string shown;
      for (const std::string& a : arguments) shown += " " + a;
      ADD_FAILURE() << "git" << shown << " failed (" << result->exit_code
                    << "): " << result->standard_error;
    }
    return result->standard_output;
  }

  // Runs git -C ROOT ARGUMENTS...; whether it succeeded, for commands a
  // test expects to fail at times.
  bool try_git(const std::vector<std::string>& arguments) const {
    std::vector<std::string> full = {"-C", root().string(),      "-c", "commit.gpgsign=false",
                                     "-c", "core.autocrlf=false"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    auto result = git::run_child_process("git", full, identity());
    return result && result->succeeded();
  }

  // Stages everything and commits it (an empty commit when nothing changed).
  void commit(std::string_view message) const {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
  }

  // The commit id of HEAD.
  std::string head() const {
    std::string id = git({"rev-parse", "--verify", "HEAD"});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }

 private:
  static std::vector<std::pair<std::string, std::string>> identity() {
    return {{"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_CONFIG_GLOBAL", "/dev/null"},
            {"GIT_AUTHOR_NAME", "Kelvon Test"},
            {"GIT_AUTHOR_EMAIL", "test@kelvon.invalid"},
            {"GIT_AUTHOR_DATE", "2024-01-01T00:00:00Z"},
            {"GIT_COMMITTER_NAME", "Kelvon Test"},
            {"GIT_COMMITTER_EMAIL", "test@kelvon.invalid"},
            {"GIT_COMMITTER_DATE", "2024-01-01T00:00:00Z"}};
  }

  TempTree tree_;
};

}  // namespace kelvon::testing
