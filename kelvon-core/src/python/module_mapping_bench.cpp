// Maps a synthetic tree of 10,000 .py paths (a few levels of packages under
// src, a tenth of them tests) the way the full scan does after discovery.
#include <benchmark/benchmark.h>

#include "python/module_mapping.h"

namespace kelvon::python {
namespace {

std::vector<std::filesystem::path> synthetic_paths(size_t count) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(count);
  // Runs until `count` paths exist. Every 25th index also adds an `__init__.py`, so the index
  // stops below `count`.
  for (size_t i = 0; paths.size() < count; ++i) {
    const std::string package = "src/package_" + std::to_string(i % 40) + "/sub_" +
                                std::to_string(i % 7) + "/";
    // Every tenth index gets a `test_` name, giving the tenth of tests.
    paths.emplace_back(package + (i % 10 == 0 ? "test_module_" : "module_") + std::to_string(i) +
                       ".py");
    if (i % 25 == 0) paths.emplace_back(package + "__init__.py");
  }
  return paths;
}

void map_paths(benchmark::State& state, const RepositoryRoots& roots) {
  const std::vector<std::filesystem::path> paths = synthetic_paths(10000);
  for (auto _ : state) {
    size_t mapped = 0;
    for (const std::filesystem::path& path : paths) {
      auto mapping = module_for_python_path(roots, path);
      mapped += mapping.has_value();
      benchmark::DoNotOptimize(mapping);
    }
    // Every synthetic path is expected to map, so any failure marks the run as an error.
    if (mapped != paths.size()) state.SkipWithError("a path failed to map");
  }
  // Reports throughput as paths mapped per second over all iterations.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

void BM_MapTenThousandPathsInferredRoot(benchmark::State& state) {
  map_paths(state, RepositoryRoots{{"src"}, {}});
}
BENCHMARK(BM_MapTenThousandPathsInferredRoot)->Unit(benchmark::kMillisecond);

void BM_MapTenThousandPathsConfiguredRoots(benchmark::State& state) {
  // "src/package_1" is deeper than "src", so its paths lose two leading components. The test root
  // "src/package_2" flags its files as tests.
  map_paths(state, RepositoryRoots{{"", "src", "src/package_1", "lib", "tools/scripts"},
                                   {"tests", "src/package_2"}});
}
BENCHMARK(BM_MapTenThousandPathsConfiguredRoots)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvon::python

BENCHMARK_MAIN();
