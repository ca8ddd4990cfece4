// Writing a repository's worth of file records into a fresh store in one
// transaction, and reading them all back in key order, raw and decoded.
// The records are synthetic but shaped like real ones: a dozen imports, each
// with its resolution, and a handful of dependencies (about 3.5 KiB of JSON).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "index/index_store.h"
#include "index/record_json.h"
#include "index/store.h"

namespace kelvon::index {
namespace {

namespace fs = std::filesystem;

// Builds record `i` deterministically, fifty files to a package: for i = 120 the package is
// "pkg2", the module "pkg2.module_120" and the path "pkg2/module_120.py". Each record gets twelve
// imports aimed at modules i..i+11, so neighbouring records share targets as real code does.
StoredFile synthetic_file(int i) {
  StoredFile file;
  const std::string package = "pkg" + std::to_string(i / 50);
  file.module = package + ".module_" + std::to_string(i);
  file.path = package + "/module_" + std::to_string(i) + ".py";
  // Both fields grow with `i`, so no two records carry the same state.
  file.state = {4096 + static_cast<uint64_t>(i),
                static_cast<unsigned __int128>(1700000000) * 1000000000 + static_cast<unsigned>(i)};
  // A fixed 64-character hash pads the record to a realistic size without depending on `i`.
  file.content_hash = std::string(64, 'f');
  for (int k = 0; k < 12; ++k) {
    // The package comes from i + k, so targets near a boundary cross into the next package: i =
    // 45, k = 7 gives "pkg1.module_52".
    const std::string target =
        "pkg" + std::to_string((i + k) / 50) + ".module_" + std::to_string(i + k);
    LocatedImport import;
    // Even k gives a plain import and odd k a from-import, six of each per record.
    if (k % 2 == 0) {
      import.import.value = StaticImport::Import{target};
    } else {
      import.import.value = StaticImport::From{"helper_name", target, 0};
    }
    import.location = {static_cast<uint64_t>(k + 1), 8};
    StoredResolution resolution;
    resolution.import = import;
    resolution.resolution.candidate_modules = {target, target + ".helper_name"};
    // Only k not divisible by 3 resolves: k = 0, 3, 6 and 9 keep candidates alone, so four of the
    // twelve imports stay unresolved.
    if (k % 3 != 0) resolution.resolution.resolved_modules = {target};
    file.imports.push_back(import);
    file.resolutions.push_back(resolution);
    // This holds for k = 1, 2, 4, 5, 7, 8, 10 and 11. Their paths all differ because i + k does,
    // so each record gets eight dependency entries holding one import each.
    if (k % 3 != 0 && k > 0) {
      file.dependencies["pkg" + std::to_string((i + k) / 50) + "/module_" + std::to_string(i + k) +
                        ".py"]
          .push_back(import);
    }
  }
  return file;
}

// A fresh folder from mkdtemp; the benchmark aborts when none can be made. remove_all takes the
// store and any journal left beside it.
struct BenchDir {
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "kelvon-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~BenchDir() { fs::remove_all(path); }
  fs::path path;
};

// Writes `count` records into a new store at `file`; returns the JSON bytes.
uint64_t write_files(const fs::path& file, int count, benchmark::State& state) {
  // Removing the file first makes every call write into a new, empty store; otherwise
  // open_read_write would reopen the previous iteration's store and every insert would only
  // replace an existing entry.
  fs::remove(file);
  auto store = Store::open_read_write(file);
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return 0;
  }
  auto tx = store->begin_write();
  auto table = tx->open_table(FILES_TABLE);
  uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const StoredFile record = synthetic_file(i);
    auto written = put_stored_file(*table, record.path, record);
    if (!written) {
      state.SkipWithError(written.error().c_str());
      return 0;
    }
    bytes += *written;
  }
  // A failed commit marks the run as failed but still returns the counted bytes.
  if (auto committed = tx->commit(); !committed) state.SkipWithError(committed.error().c_str());
  return bytes;
}

void BM_WriteFileRecords(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BenchDir dir;
  const fs::path file = dir.path / "index.sqlite3";
  uint64_t bytes = 0;
  // Every iteration rebuilds the whole store, and `bytes` keeps the last iteration's total, which
  // equals every other's because the records are the same.
  for (auto _ : state) bytes = write_files(file, count, state);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  // Read after the loop from the last iteration's file; set beside json_MiB it shows how much the
  // page layout adds over the raw JSON.
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
  state.counters["json_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

// Reads every record in key order; `decode` turns each into a StoredFile.
void read_back(benchmark::State& state, bool decode) {
  const int count = static_cast<int>(state.range(0));
  BenchDir dir;
  const fs::path file = dir.path / "index.sqlite3";
  // The store is written once, untimed; only the reads below are measured.
  write_files(file, count, state);
  RecordDecoder decoder;
  uint64_t bytes = 0;
  // Locals are destroyed in reverse order, cursor first and store last, so each iteration's cursor
  // and transaction end before its store closes, as the store requires.
  for (auto _ : state) {
    auto store = Store::open_read_only(file);
    auto tx = store->begin_read();
    auto table = tx->open_table(FILES_TABLE);
    auto cursor = table->range_from("");
    int seen = 0;
    bytes = 0;
    // A failed step counts as the end of the range; the count check after the loop then reports it
    // as lost records.
    while (cursor->next().value_or(false)) {
      // The view is valid only until the next call of next(), so it is used within this pass.
      const std::string_view value = cursor->value();
      bytes += value.size();
      if (decode) {
        auto record = decoder.decode_stored_file(value);
        if (!record) {
          state.SkipWithError(record.error().c_str());
          return;
        }
        benchmark::DoNotOptimize(record->path.data());
      } else {
        benchmark::DoNotOptimize(value.data());
      }
      ++seen;
    }
    if (seen != count) state.SkipWithError("lost records");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_ReadFileRecordsRaw(benchmark::State& state) { read_back(state, false); }
void BM_ReadFileRecordsDecoded(benchmark::State& state) { read_back(state, true); }

// The write of a typical refresh: one edited file, its edge and the metadata,
// into a store of `count` records, the open and the close included.
void BM_WriteOneFileChange(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  BenchDir dir;
  const fs::path file = dir.path / "index.sqlite3";
  write_files(file, count, state);
  IndexUpdate update;
  update.metadata_changed = true;
  // The middle record, so the edited key sits inside the table rather than at either end.
  StoredFile edited = synthetic_file(count / 2);
  int round = 0;
  for (auto _ : state) {
    // Size and generation change every round, so each round stores values that differ from the
    // round before.
    edited.state.size = static_cast<uint64_t>(++round);
    update.new_metadata.generation = static_cast<uint64_t>(round);
    update.file_changes = {{edited.path, edited}};
    // The flag flips each round: odd rounds pass false and even rounds true for the same pair.
    update.reverse_changes = {{{"pkg0/module_0.py", edited.path}, round % 2 == 0}};
    // The store is opened inside the loop and closed at the end of each iteration, so the time
    // includes the open, the lock, the commit and the close.
    auto store = Store::open_read_write(file);
    auto written = write_index_changes(*store, update);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}

BENCHMARK(BM_WriteOneFileChange)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFileRecords)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileRecordsRaw)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileRecordsDecoded)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvon::index

BENCHMARK_MAIN();
