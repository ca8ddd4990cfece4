// Scan, store write and store read-back over a real tree. The tree comes
// from KELVON_BENCH_TREE (a repository root with its pyproject.toml); the
// store is written under a temporary folder.
//
//   KELVON_BENCH_TREE=/tmp/gcsdk build/release/kelvon-core/index_bench
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "index/index_store.h"
#include "index/index_view.h"
#include "index/record_json.h"
#include "index/scan.h"
#include "index/snapshot_store.h"
#include "python/config.h"

namespace kelvon::index {
namespace {

struct Corpus {
  std::filesystem::path root;
  python::RepositoryConfiguration configuration;
  std::optional<IndexSnapshot> snapshot;
  std::filesystem::path store_file;
  uint64_t stored_json_bytes = 0;
};

Corpus& corpus() {
  // Benchmarks share one scan of the tree; built on first use.
  static Corpus c = [] {
    Corpus out;
    const char* tree = std::getenv("KELVON_BENCH_TREE");
    out.root =
        std::filesystem::canonical(tree ? tree : KELVON_SOURCE_DIR "/tests/conformance/cases");
    auto configuration = python::load_repository_configuration(out.root);
    if (configuration) out.configuration = *configuration;
    std::string dir = (std::filesystem::temp_directory_path() / "kelvon-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) != nullptr)
      out.store_file = std::filesystem::path(dir) / "index.sqlite3";
    return out;
  }();
  return c;
}

long peak_rss_kib() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Scan(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    // Each scan starts as a fresh process's would: the previous snapshot
    // freed and its memory given back, neither timed.
    state.PauseTiming();
    c.snapshot.reset();
    ::malloc_trim(0);
    state.ResumeTiming();
    auto snapshot = scan_repository_snapshot(c.root, c.configuration, {});
    if (!snapshot) {
      state.SkipWithError(python::display_core_error(snapshot.error()).c_str());
      return;
    }
    state.counters["files"] = static_cast<double>(snapshot->files.size());
    state.PauseTiming();
    c.snapshot = std::move(*snapshot);
    state.ResumeTiming();
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteStore(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.snapshot) {
    state.SkipWithError("no snapshot");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(c.store_file);
    state.ResumeTiming();
    auto store = Store::open_read_write(c.store_file);
    if (!store) {
      state.SkipWithError(store.error().c_str());
      return;
    }
    auto written = write_snapshot_tables(*store, *c.snapshot, IndexMetadata{});
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return;
    }
    state.counters["bytes_written"] = static_cast<double>(*written);
  }
  state.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(c.store_file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_WriteStore)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadAllStoredFiles(benchmark::State& state) {
  Corpus& c = corpus();
  {
    // The stored JSON of table "files", to express the read as MB/s.
    auto store = Store::open_read_only(c.store_file);
    if (!store) {
      state.SkipWithError(store.error().c_str());
      return;
    }
    auto transaction = store->begin_read();
    auto table = transaction->open_table(FILES_TABLE);
    auto cursor = table->range_from("");
    c.stored_json_bytes = 0;
    while (cursor->next().value_or(false)) c.stored_json_bytes += cursor->value().size();
  }
  const IndexSource source{IndexSource::Store{c.store_file}};
  for (auto _ : state) {
    std::vector<StoredFile> records;
    auto files =
        with_index_view(source, [&](IndexView& view) -> std::expected<size_t, python::CoreError> {
          auto all = view.all_stored_files();
          if (!all)
            return std::unexpected(
                python::CoreError(python::CoreError::IndexUnavailable{all.error()}));
          records = std::move(*all);
          return records.size();
        });
    if (!files) {
      state.SkipWithError(python::display_core_error(files.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(*files);
    // Freeing the records is their owner's cost, not the read's: timed
    // in, it adds about two thirds again to the read.
    state.PauseTiming();
    records = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.stored_json_bytes));
}
BENCHMARK(BM_ReadAllStoredFiles)->Unit(benchmark::kMillisecond);

// One read transaction, then one lookup per indexed file (or module).
template <bool kDependents>
void BM_Lookup(benchmark::State& state) {
  Corpus& c = corpus();
  if (!c.snapshot) {
    state.SkipWithError("no snapshot");
    return;
  }
  std::vector<std::string> keys;
  if constexpr (kDependents) {
    for (const auto& [path, file] : c.snapshot->files) keys.push_back(path);
  } else {
    for (const auto& [module, path] : c.snapshot->modules) keys.push_back(module);
  }
  auto store = Store::open_read_only(c.store_file);
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  auto transaction = store->begin_read();
  StoreIndexView view(*transaction);
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i++ % keys.size()];
    if constexpr (kDependents) {
      benchmark::DoNotOptimize(view.dependent_paths(key));
    } else {
      benchmark::DoNotOptimize(view.module_path(key));
    }
  }
}
BENCHMARK(BM_Lookup<true>)->Name("BM_DependentPaths")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lookup<false>)->Name("BM_ModulePath")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvon::index

BENCHMARK_MAIN();
