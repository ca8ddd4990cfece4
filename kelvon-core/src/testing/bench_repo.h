// Benchmark support: the pieces every benchmark repository is made of, a
// Git with a fixed identity and no outside configuration, and a copy of a
// real tree's Python files.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "git/child_process.h"

namespace kelvon::testing {

inline const std::vector<std::pair<std::string, std::string>>& bench_git_environment() {
  static const std::vector<std::pair<std::string, std::string>> environment = {
      {"GIT_CONFIG_NOSYSTEM", "1"},           {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"GIT_AUTHOR_NAME", "Kelvon Bench"},    {"GIT_AUTHOR_EMAIL", "bench@kelvon.invalid"},
      {"GIT_COMMITTER_NAME", "Kelvon Bench"}, {"GIT_COMMITTER_EMAIL", "bench@kelvon.invalid"}};
  return environment;
}

// The Git commands the code under test runs itself must not read the
// user's configuration either.
inline void isolate_git_configuration() {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
}

// A new temporary folder, `tag` ending in XXXXXX; empty on failure.
inline std::filesystem::path make_bench_folder(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / tag).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return std::filesystem::canonical(pattern);
}

// Copies the first `count` .py files, in path order, of the tree named by
// KELVON_BENCH_SOURCE (default /tmp/kelvon-bench/gcsdk) under `to`, keeping
// their relative paths. Returns how many were copied: 0 when the tree has
// fewer, so that the caller generates its own.
inline std::size_t copy_bench_source(const std::filesystem::path& to, std::size_t count) {
  namespace fs = std::filesystem;
  const char* from = ::getenv("KELVON_BENCH_SOURCE");
  const fs::path source = from != nullptr ? from : "/tmp/kelvon-bench/gcsdk";
  std::vector<fs::path> found;
  std::error_code error;
  if (fs::is_directory(source, error)) {
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file() && it->path().extension() == ".py") found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
  }
  if (found.size() < count) return 0;
  found.resize(count);
  std::size_t copied = 0;
  for (const fs::path& file : found) {
    const fs::path target = to / file.lexically_relative(source);
    fs::create_directories(target.parent_path(), error);
    if (fs::copy_file(file, target, error)) ++copied;
  }
  return copied;
}

// `git -C root ARGUMENTS` with the fixed identity: its standard output, or
// empty when it failed.
inline std::string bench_git(const std::filesystem::path& root,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {"-C", root.string()};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto output = git::run_child_process("git", full, bench_git_environment());
  return output && output->succeeded() ? output->standard_output : std::string();
}

}  // namespace kelvon::testing
