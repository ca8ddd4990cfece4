// Discovers the Python files of a generated tree of 10,000 .py files (40
// packages, 7 subpackages each, a README and a __pycache__ folder of .pyc
// files beside each module folder, and a .venv that is pruned), with no
// exclude patterns and with a typical handful.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "python/discovery.h"

namespace kelvon::python {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFiles = 10000;

class GeneratedTree {
 public:
  // Builds the tree under a fresh mkdtemp folder; the destructor removes it, with errors reported
  // into an error_code instead of thrown.
  GeneratedTree() {
    std::string templ = (fs::temp_directory_path() / "kelvon-discovery-bench-XXXXXX").string();
    root_ = mkdtemp(templ.data());
    for (size_t i = 0; i < kFiles; ++i) {
      const fs::path dir =
          root_ / "src" / ("package_" + std::to_string(i % 40)) / ("sub_" + std::to_string(i % 7));
      // i % 40 and i % 7 repeat together only every 280 values, so the first 280 indices meet each
      // of the 40 * 7 module folders exactly once and create its __pycache__ and README there.
      if (i < 280) {
        fs::create_directories(dir / "__pycache__");
        std::ofstream(dir / "README.md") << "notes\n";
      }
      const std::string name = (i % 10 == 0 ? "test_module_" : "module_") + std::to_string(i);
      std::ofstream(dir / (name + ".py")) << "import os\n";
      std::ofstream(dir / "__pycache__" / (name + ".cpython-313.pyc")) << "\n";
    }
    // 500 more .py files under .venv, which discovery prunes, so none of them reach the result.
    fs::create_directories(root_ / ".venv/lib/python3.13/site-packages/pkg");
    for (int i = 0; i < 500; ++i) {
      std::ofstream(root_ / ".venv/lib/python3.13/site-packages/pkg" /
                    (std::to_string(i) + "_m.py"));
    }
  }
  ~GeneratedTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void discover(benchmark::State& state, const std::vector<std::string>& patterns) {
  // Static, so the tree is built once for both benchmarks and removed at program exit.
  static const GeneratedTree tree;
  auto matcher = build_exclusion_matcher(patterns);
  if (!matcher) {
    state.SkipWithError("patterns do not compile");
    return;
  }
  for (auto _ : state) {
    auto found = discover_python_files(tree.root(), *matcher);
    // Excludes can only drop files, so more than kFiles found means files outside the generated
    // modules were reported.
    if (!found || found->files.size() > kFiles) state.SkipWithError("unexpected discovery");
    benchmark::DoNotOptimize(found);
  }
  // Throughput counts kFiles per iteration even when exclude patterns drop some of them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFiles));
}

void BM_DiscoverTenThousandFiles(benchmark::State& state) { discover(state, {}); }
BENCHMARK(BM_DiscoverTenThousandFiles)->Unit(benchmark::kMillisecond);

void BM_DiscoverTenThousandFilesWithExcludes(benchmark::State& state) {
  discover(state, {"build", "dist/**", "**/*_pb2.py", "src/package_3", "src/*/sub_[56]/test_*.py",
                   "{docs,examples}"});
}
BENCHMARK(BM_DiscoverTenThousandFilesWithExcludes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvon::python

BENCHMARK_MAIN();
