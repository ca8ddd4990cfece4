// Decoding and encoding speed of stored file records. The store reads every
// record of a repository back through RecordDecoder, so its decode rate
// bounds how fast a query over a stored index can start.
#include <benchmark/benchmark.h>

#include <string>

#include "index/record_json.h"

namespace kelvon::index {
namespace {

// A file of a mid-sized project: `imports` imports, half of them from
// imports resolved to a file of the repository.
StoredFile typical_file(int imports) {
  StoredFile file;
  file.path = "src/service/handlers/orders_api.py";
  file.module = "service.handlers.orders_api";
  file.state = {18432, static_cast<unsigned __int128>(1733000000) * 1000000000 + 123456789};
  file.content_hash = "4f1c2b7a9e0d3c5b8a6f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b";
  for (int i = 0; i < imports; ++i) {
    const std::string n = std::to_string(i);
    LocatedImport import;
    if (i % 2 == 0) {
      import.import.value = StaticImport::Import{"thirdparty.package_" + n};
    } else {
      import.import.value = StaticImport::From{"helper_" + n, "service.common.util_" + n, 0};
    }
    import.location = {static_cast<uint64_t>(i + 1), 8};
    file.imports.push_back(import);
    LocalImportResolution resolution;
    if (i % 2 == 0) {
      resolution.candidate_modules = {"thirdparty.package_" + n};
    } else {
      resolution.candidate_modules = {"service.common.util_" + n,
                                      "service.common.util_" + n + ".helper_" + n};
      resolution.resolved_modules = {"service.common.util_" + n};
      file.dependencies["src/service/common/util_" + n + ".py"] = {import};
    }
    file.resolutions.push_back({import, std::move(resolution)});
  }
  return file;
}

void BM_DecodeStoredFile(benchmark::State& state) {
  const std::string json = encode_stored_file(typical_file(static_cast<int>(state.range(0))));
  RecordDecoder decoder;
  for (auto _ : state) {
    auto decoded = decoder.decode_stored_file(json);
    if (!decoded) state.SkipWithError(decoded.error().c_str());
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
  state.counters["record_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_DecodeStoredFile)->Arg(0)->Arg(8)->Arg(40);

// The one-shot form sets a parser up per value.
void BM_DecodeStoredFileOneShot(benchmark::State& state) {
  const std::string json = encode_stored_file(typical_file(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto decoded = decode_stored_file(json);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_DecodeStoredFileOneShot)->Arg(8);

void BM_EncodeStoredFile(benchmark::State& state) {
  const StoredFile file = typical_file(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = encode_stored_file(file);
    bytes += json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodeStoredFile)->Arg(8)->Arg(40);

}  // namespace
}  // namespace kelvon::index

BENCHMARK_MAIN();
