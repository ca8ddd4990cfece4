// The change set of --changed with nothing changed, on a committed work
// tree of 10,000 Python files, against the five Git commands it runs timed
// alone. The files are the first 10,000 .py files (in path order) of the
// tree named by KELVON_BENCH_SOURCE, default /tmp/kelvon-bench/gcsdk, when
// it exists, else generated ones.
//
// BM_CollectVersusGitAlone interleaves the two, alternating which goes
// first, for ROUNDS rounds after one warm-up round, and reports the medians,
// minima and maxima in milliseconds and the median, smallest and largest
// per-round ratio of collection to Git alone (the bar is 1.2 on the
// median). On a loaded machine single rounds scatter both ways, which the
// smallest ratio shows beside the largest.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/child_process.h"
#include "git/git_changes.h"
#include "python/text_display.h"
#include "testing/bench_repo.h"

namespace kelvon::git {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t FILES = 10000;
constexpr int ROUNDS = 21;

class BenchRepo {
 public:
  BenchRepo() {
    testing::isolate_git_configuration();
    root_ = testing::make_bench_folder("kelvon-git-bench-XXXXXX");
    if (root_.empty()) return;
    fill();
    git({"init", "-q", "-b", "main"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", "files"});
    // Files written in the second the index was written are racily clean
    // and every status check would read them again; dated back, the tree
    // is as clean as one left alone for a while.
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "src", error)) {
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), an_hour_ago, error);
    }
    git({"update-index", "-q", "--refresh"});
    head_ = std::string(python::trim_white_space(git({"rev-parse", "HEAD"})));
    // Written back now, the new files no longer slow whichever benchmark
    // happens to run first (by a tenth, measured).
    ::sync();
  }
  ~BenchRepo() {
    std::error_code error;
    if (!root_.empty()) fs::remove_all(root_, error);
  }

  const fs::path& root() const { return root_; }
  const std::string& head() const { return head_; }
  bool ok() const { return !root_.empty() && !head_.empty() && files_ == FILES; }

 private:
  void fill() {
    files_ = testing::copy_bench_source(root_ / "src", FILES);
    if (files_ != 0) return;
    std::error_code error;
    for (std::size_t i = 0; i < FILES; ++i) {
      const fs::path dir =
          root_ / "src" / ("package_" + std::to_string(i % 40)) / ("sub_" + std::to_string(i % 7));
      fs::create_directories(dir, error);
      std::ofstream(dir / ("module_" + std::to_string(i) + ".py"))
          << "import os\n\nVALUE_" << i << " = " << i << "\n";
      ++files_;
    }
  }

  std::string git(const std::vector<std::string>& arguments) const {
    return testing::bench_git(root_, arguments);
  }

  fs::path root_;
  std::string head_;
  std::size_t files_ = 0;
};

const BenchRepo& bench_repo() {
  static const BenchRepo repo;
  return repo;
}

bool collect_once(const BenchRepo& repo) {
  auto set = collect_git_changes(repo.root(), "HEAD");
  return set && set->python_changes.empty() && set->configuration_changes.empty();
}

// The commands collect_git_changes runs on a clean tree, with the IDs it
// would read from the first two already known.
bool git_alone_once(const BenchRepo& repo) {
  const std::string root = repo.root().string();
  const std::vector<std::vector<std::string>> commands = {
      {"-C", root, "rev-parse", "--show-toplevel"},
      {"-C", root, "rev-parse", "--verify", "--end-of-options", "HEAD^{commit}"},
      {"-C", root, "merge-base", repo.head(), "HEAD"},
      {"-C", root, "diff", "--name-status", "-z", "--find-renames", repo.head(), "--"},
      {"-C", root, "ls-files", "--others", "--exclude-standard", "-z", "--"},
  };
  bool ok = true;
  for (const std::vector<std::string>& arguments : commands) {
    auto output = run_child_process("git", arguments);
    ok = ok && output && output->succeeded();
  }
  return ok;
}

void BM_CollectChanged(benchmark::State& state) {
  const BenchRepo& repo = bench_repo();
  if (!repo.ok()) return state.SkipWithError("the repository could not be built");
  for (auto _ : state) {
    if (!collect_once(repo)) state.SkipWithError("unexpected change set");
  }
}
BENCHMARK(BM_CollectChanged)->Unit(benchmark::kMillisecond);

void BM_GitCommandsAlone(benchmark::State& state) {
  const BenchRepo& repo = bench_repo();
  if (!repo.ok()) return state.SkipWithError("the repository could not be built");
  for (auto _ : state) {
    if (!git_alone_once(repo)) state.SkipWithError("a Git command failed");
  }
}
BENCHMARK(BM_GitCommandsAlone)->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_CollectVersusGitAlone(benchmark::State& state) {
  const BenchRepo& repo = bench_repo();
  if (!repo.ok()) return state.SkipWithError("the repository could not be built");
  using Clock = std::chrono::steady_clock;
  const auto milliseconds = [](Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  };
  for (auto _ : state) {
    std::vector<double> collect_ms;
    std::vector<double> git_ms;
    std::vector<double> ratios;
    bool ok = collect_once(repo) && git_alone_once(repo);  // warm-up
    for (int round = 0; round < ROUNDS; ++round) {
      double times[2];
      for (int step = 0; step < 2; ++step) {
        const bool collect = (round + step) % 2 == 0;
        const Clock::time_point start = Clock::now();
        ok = (collect ? collect_once(repo) : git_alone_once(repo)) && ok;
        times[collect ? 0 : 1] = milliseconds(Clock::now() - start);
      }
      collect_ms.push_back(times[0]);
      git_ms.push_back(times[1]);
      ratios.push_back(times[0] / times[1]);
    }
    if (!ok) state.SkipWithError("a run failed");
    state.counters["collect_median_ms"] = median(collect_ms);
    state.counters["collect_min_ms"] = *std::min_element(collect_ms.begin(), collect_ms.end());
    state.counters["collect_max_ms"] = *std::max_element(collect_ms.begin(), collect_ms.end());
    state.counters["git_median_ms"] = median(git_ms);
    state.counters["git_min_ms"] = *std::min_element(git_ms.begin(), git_ms.end());
    state.counters["git_max_ms"] = *std::max_element(git_ms.begin(), git_ms.end());
    state.counters["ratio_median"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  }
}
BENCHMARK(BM_CollectVersusGitAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvon::git

BENCHMARK_MAIN();
