// Prints the Python files that discovery finds under a root, one relative
// path a line in discovery's order, then the walk's counters and the time
// taken on standard error. Used to compare discovery with other walkers on
// large real trees.
//
// Usage: discover_tool ROOT [PATTERN...] (exclude patterns, normalised)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "python/discovery.h"

int main(int argc, char** argv) {
  using namespace kelvon::python;
  if (argc < 2) {
    std::fprintf(stderr, "usage: discover_tool ROOT [PATTERN...]\n");
    return 2;
  }
  const std::vector<std::string> patterns(argv + 2, argv + argc);
  auto matcher = build_exclusion_matcher(patterns);
  if (!matcher) {
    std::fprintf(stderr, "error: %s\n", display_exclusion_pattern_error(matcher.error()).c_str());
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto found = discover_python_files(argv[1], *matcher);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!found) {
    std::fprintf(stderr, "error: %s\n", display_discovery_error(found.error()).c_str());
    return 3;
  }
  std::string out;
  for (const auto& file : found->files) {
    out += file.native();
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fprintf(stderr, "files %zu directories %llu entries %llu time %.3f ms\n",
               found->files.size(), static_cast<unsigned long long>(found->directories_visited),
               static_cast<unsigned long long>(found->entries_visited),
               std::chrono::duration<double, std::milli>(elapsed).count());
  return 0;
}
