// Opens a repository's index once, as a command would, and prints how it
// went as one JSON line, for benchmark scripts and by-hand checks:
//
//   {"kind":"rebuilt","python_files":N,"modules":N,"import_edges":N,"tests":N,
//    "unresolved_imports":N,"ms":T,"peak_rss_kib":K}
//
// Usage: open_index_tool ROOT [INDEX_DIRECTORY]. Without a directory the
// per-user cache folder is used; "-" builds in memory only.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "index/index_open.h"
#include "python/core_error.h"

int main(int argc, char** argv) {
  using namespace kelvon::index;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: open_index_tool ROOT [INDEX_DIRECTORY|-]\n");
    return 2;
  }
  IndexLocation location{IndexLocation::Default{}};
  if (argc == 3) {
    const std::string directory = argv[2];
    if (directory == "-") {
      location.value = IndexLocation::Disabled{};
    } else {
      location.value = IndexLocation::Custom{directory};
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto opened = open_repository_index(argv[1], location, {});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!opened) {
    std::fprintf(stderr, "error: %s\n", kelvon::python::display_core_error(opened.error()).c_str());
    return 1;
  }
  static constexpr const char* kinds[] = {"in_memory", "rebuilt", "refreshed", "reused"};
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  const StoredSummary& s = opened->summary;
  std::printf(
      "{\"kind\":\"%s\",\"python_files\":%llu,\"modules\":%llu,\"import_edges\":%llu,"
      "\"tests\":%llu,\"unresolved_imports\":%llu,\"ms\":%.3f,\"peak_rss_kib\":%ld}\n",
      kinds[static_cast<int>(opened->kind)], static_cast<unsigned long long>(s.python_files),
      static_cast<unsigned long long>(s.modules), static_cast<unsigned long long>(s.import_edges),
      static_cast<unsigned long long>(s.tests),
      static_cast<unsigned long long>(s.unresolved_imports),
      std::chrono::duration<double, std::milli>(elapsed).count(), usage.ru_maxrss);
  return 0;
}
