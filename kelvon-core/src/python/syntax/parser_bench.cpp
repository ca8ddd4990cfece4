// Throughput of tokenizing, parsing and import extraction over a corpus
// held in memory: every .py file under $KELVON_BENCH_CORPUS (default: the
// CPython 3.13 standard library). Files that are not UTF-8 or that our
// parser rejects are left out of the timed runs and counted apart, so the
// figures compare with tests/conformance/ast_throughput.py over the same
// files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "python/syntax/import_extraction.h"
#include "python/syntax/parser.h"
#include "python/syntax/tokenizer.h"

namespace fs = std::filesystem;

namespace {

// Only accepted files end up in sources and bytes. rejected and non_utf8 count the files left out,
// so the reported counters show how much of the tree was measured.
struct Corpus {
  std::vector<std::string> sources;
  size_t bytes = 0;
  size_t rejected = 0;
  size_t non_utf8 = 0;
};

// Walks the text one encoded character at a time. The lead byte gives the length, and each
// continuation byte must match 10xxxxxx. An empty text is valid.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  while (i < text.size()) {
    const unsigned char c = s[i];
    // Lead bytes 0x80–0xC1 and 0xF5–0xFF get length 0 and are refused. This excludes stray
    // continuation bytes, overlong two-byte forms and anything past four bytes.
    size_t length = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    // A sequence cut off by the end of the text is invalid.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    // These second-byte bounds reject overlong three- and four-byte forms (after E0, F0), UTF-16
    // surrogates (after ED) and code points above U+10FFFF (after F4).
    if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] > 0x9F) ||
        (c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] > 0x8F)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Error codes stop the walk quietly rather than throw, and unreadable directories are skipped.
// Each file is parsed once here, outside the timed runs, to sort it into sources, non_utf8 or
// rejected.
Corpus load_corpus(const fs::path& root) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked files are not loaded, so a file reached through a link is not counted twice.
    if (it->is_regular_file() && !it->is_symlink() && it->path().extension() == ".py") {
      paths.push_back(it->path());
    }
  }
  // Sorting fixes the file order, so repeated runs time the same sequence.
  std::sort(paths.begin(), paths.end());
  Corpus corpus;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (!valid_utf8(text)) {
      ++corpus.non_utf8;
    } else if (!kelvon::python::syntax::parse_module(text)) {
      ++corpus.rejected;
    } else {
      // Bytes are summed only for accepted files, so the throughput figures cover exactly the
      // timed sources.
      corpus.bytes += text.size();
      corpus.sources.push_back(std::move(text));
    }
  }
  return corpus;
}

void report(benchmark::State& state, const Corpus& corpus) {
  // Each iteration processes the whole corpus, so totals are iterations times corpus size. The
  // library turns them into bytes and files per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.sources.size()));
  state.counters["files"] = static_cast<double>(corpus.sources.size());
  state.counters["rejected"] = static_cast<double>(corpus.rejected);
  state.counters["non_utf8"] = static_cast<double>(corpus.non_utf8);
}

void tokenize_all(benchmark::State& state, const Corpus& corpus) {
  for (auto _ : state) {
    size_t tokens = 0;
    for (const auto& source : corpus.sources) {
      kelvon::python::syntax::Tokenizer tokenizer(source);
      for (;;) {
        auto token = tokenizer.next();
        // Counting stops at end of file or at the first token error. The corpus was checked by the
        // parser, so errors are not expected.
        if (!token || token->kind == kelvon::python::syntax::TokenKind::EndOfFile) break;
        ++tokens;
      }
    }
    // Keeps the token count and parse results observable, so the loops are not optimised away.
    benchmark::DoNotOptimize(tokens);
  }
  report(state, corpus);
}

void parse_all(benchmark::State& state, const Corpus& corpus) {
  for (auto _ : state) {
    for (const auto& source : corpus.sources) {
      auto module = kelvon::python::syntax::parse_module(source);
      benchmark::DoNotOptimize(module);
    }
  }
  report(state, corpus);
}

void extract_all(benchmark::State& state, const Corpus& corpus) {
  for (auto _ : state) {
    size_t imports = 0;
    for (const auto& source : corpus.sources) {
      // Every source is given the same file name, since only the extraction work is timed.
      auto result = kelvon::python::syntax::extract_static_imports(source, "bench.py");
      if (result) imports += result->size();
    }
    benchmark::DoNotOptimize(imports);
  }
  report(state, corpus);
}

}  // namespace

int main(int argc, char** argv) {
  const char* configured = std::getenv("KELVON_BENCH_CORPUS");
  // An unset or empty variable falls back to the default root.
  const fs::path root =
      configured && *configured ? configured : "/root/.pyenv/versions/3.13.0/lib/python3.13";
  const Corpus corpus = load_corpus(root);
  std::fprintf(stderr, "corpus %s: %zu files, %zu bytes; %zu rejected, %zu not UTF-8\n",
               root.c_str(), corpus.sources.size(), corpus.bytes, corpus.rejected, corpus.non_utf8);
  benchmark::Initialize(&argc, argv);
  // The benchmarks hold a reference to corpus. This holds because corpus lives in main until
  // RunSpecifiedBenchmarks has finished.
  benchmark::RegisterBenchmark("Tokenize", tokenize_all, std::cref(corpus))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Parse", parse_all, std::cref(corpus))
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ExtractImports", extract_all, std::cref(corpus))
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
