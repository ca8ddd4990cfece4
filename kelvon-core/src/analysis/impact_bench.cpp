// Warm impact queries on a committed repository of 10,000 Python files:
// the first 10,000 .py files (in path order) of the tree named by
// KELVON_BENCH_SOURCE, default /tmp/kelvon-bench/gcsdk, copied under src/,
// else generated ones. The store is built once, untimed; every timed
// query then reads a store whose pages the first query brought in.
//
// Two changes, each on the store and on the in-memory index: the file with
// the most direct dependents alone, and every 10th indexed file (1,000
// files). The bar is 1 s each. Counters: `changed`, `reached` (changed and
// affected files together), `records_read` (stored_file calls on the view
// the query was given) and `most_reads_of_one` (the most calls for any one
// path; 1 when each record is decoded once).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/impact.h"
#include "analysis/path_text.h"
#include "index/index_view.h"
#include "testing/bench_repo.h"
#include "testing/counting_index_view.h"

namespace kelvon::analysis {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t FILES = 10000;

class BenchRepo {
 public:
  BenchRepo() {
    testing::isolate_git_configuration();
    root_ = testing::make_bench_folder("kelvon-impact-bench-XXXXXX");
    cache_ = testing::make_bench_folder("kelvon-impact-cache-XXXXXX");
    if (root_.empty() || cache_.empty()) return;
    fill();
    git({"init", "-q", "-b", "main"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "files"});

    auto stored = open_workspace(root_, index::IndexLocation{index::IndexLocation::Custom{cache_}});
    auto memory = open_workspace(root_, index::IndexLocation{index::IndexLocation::Disabled{}});
    if (!stored || !memory) {
      error_ = python::display_core_error(!stored ? stored.error() : memory.error());
      return;
    }
    if (!std::holds_alternative<index::IndexSource::Store>(stored->index.value)) {
      error_ = "the store could not be written";
      return;
    }
    stored_ = std::move(*stored);
    memory_ = std::move(*memory);
    pick_changes();
  }
  ~BenchRepo() {
    std::error_code error;
    if (!root_.empty()) fs::remove_all(root_, error);
    if (!cache_.empty()) fs::remove_all(cache_, error);
  }

  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty() && stored_ && memory_ && !widest_.empty(); }
  const RepositoryWorkspace& workspace(bool in_memory) const {
    return in_memory ? *memory_ : *stored_;
  }
  const std::vector<fs::path>& widest() const { return widest_; }
  const std::vector<fs::path>& every_tenth() const { return every_tenth_; }
  std::size_t widest_direct_dependents() const { return widest_direct_; }

 private:
  void fill() {
    if (testing::copy_bench_source(root_ / "src", FILES) != 0) return;
    std::error_code error;
    // A layered graph: each module imports two of the layer below it, so
    // the bottom modules are imported, through many paths, by most files.
    for (std::size_t i = 0; i < FILES; ++i) {
      const fs::path dir = root_ / "src" / ("layer_" + std::to_string(i / 1000));
      fs::create_directories(dir, error);
      std::ofstream out(dir / ("module_" + std::to_string(i) + ".py"));
      if (i >= 1000) {
        for (std::size_t j : {(i - 1000) / 3 * 3, ((i - 1000) / 3 * 3 + 7) % 1000}) {
          const std::size_t below = (i / 1000 - 1) * 1000 + j;
          out << "import layer_" << below / 1000 << ".module_" << below << "\n";
        }
      }
      out << "VALUE_" << i << " = " << i << "\n";
    }
  }

  // The file with the most direct dependents, and every 10th indexed file.
  void pick_changes() {
    auto files = index::with_index_view(
        memory_->index,
        [](index::IndexView& view)
            -> std::expected<std::vector<index::StoredFile>, python::CoreError> {
          auto all = view.all_stored_files();
          if (!all) return std::unexpected(python::CoreError::IndexUnavailable{all.error()});
          return std::move(*all);
        });
    if (!files) {
      error_ = python::display_core_error(files.error());
      return;
    }
    std::map<std::string, std::size_t> dependents;
    for (std::size_t i = 0; i < files->size(); ++i) {
      const index::StoredFile& file = (*files)[i];
      for (const auto& [dependency, imports] : file.dependencies) ++dependents[dependency];
      if (i % 10 == 0) every_tenth_.push_back(path_from_slash_text(file.path));
    }
    auto widest =
        std::max_element(dependents.begin(), dependents.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (widest == dependents.end()) {
      error_ = "no file has dependents";
      return;
    }
    widest_ = {path_from_slash_text(widest->first)};
    widest_direct_ = widest->second;
  }

  std::string git(const std::vector<std::string>& arguments) const {
    return testing::bench_git(root_, arguments);
  }

  fs::path root_;
  fs::path cache_;
  std::string error_;
  std::optional<RepositoryWorkspace> stored_;
  std::optional<RepositoryWorkspace> memory_;
  std::vector<fs::path> widest_;
  std::size_t widest_direct_ = 0;
  std::vector<fs::path> every_tenth_;
};

const BenchRepo& bench_repo() {
  static const BenchRepo repo;
  return repo;
}

// One counted query, untimed, for the counters; it also warms the store's
// pages for the timed ones.
bool count_reads(benchmark::State& state, const RepositoryWorkspace& workspace,
                 const std::vector<fs::path>& changed) {
  auto counted = query_with_fallback(workspace, [&](index::IndexView& view) {
    testing::CountingIndexView counting(view);
    auto impact = compute_impact(workspace, counting, changed);
    std::size_t calls = 0;
    int most = 0;
    for (const auto& [path, reads] : counting.reads()) {
      calls += static_cast<std::size_t>(reads);
      most = std::max(most, reads);
    }
    state.counters["records_read"] = static_cast<double>(calls);
    state.counters["most_reads_of_one"] = most;
    return impact;
  });
  if (!counted) {
    state.SkipWithError(python::display_core_error(counted.error()).c_str());
    return false;
  }
  state.counters["changed"] = static_cast<double>(counted->changed.size());
  state.counters["reached"] =
      static_cast<double>(counted->changed.size() + counted->attributions.size());
  state.counters["direct"] = static_cast<double>(counted->directly_affected.size());
  state.counters["tests"] = static_cast<double>(counted->affected_tests.size());
  return true;
}

void run(benchmark::State& state, bool in_memory, bool widest) {
  const BenchRepo& repo = bench_repo();
  if (!repo.ok())
    return state.SkipWithError(("the repository could not be built: " + repo.error()).c_str());
  const RepositoryWorkspace& workspace = repo.workspace(in_memory);
  const std::vector<fs::path>& changed = widest ? repo.widest() : repo.every_tenth();
  if (!count_reads(state, workspace, changed)) return;
  if (widest) {
    state.counters["direct_dependents"] = static_cast<double>(repo.widest_direct_dependents());
    state.SetLabel(portable_path_text(changed.front()));
  }
  for (auto _ : state) {
    auto impact = impact_for_paths(workspace, changed);
    if (!impact) return state.SkipWithError(python::display_core_error(impact.error()).c_str());
    benchmark::DoNotOptimize(impact);
  }
}

void BM_WidestFileOnStore(benchmark::State& state) { run(state, false, true); }
void BM_WidestFileInMemory(benchmark::State& state) { run(state, true, true); }
void BM_EveryTenthFileOnStore(benchmark::State& state) { run(state, false, false); }
void BM_EveryTenthFileInMemory(benchmark::State& state) { run(state, true, false); }

BENCHMARK(BM_WidestFileOnStore)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_WidestFileInMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_EveryTenthFileOnStore)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_EveryTenthFileInMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);

}  // namespace
}  // namespace kelvon::analysis

BENCHMARK_MAIN();
