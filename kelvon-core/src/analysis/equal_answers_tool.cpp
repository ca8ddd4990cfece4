// Opens a Git workspace for each base and computes every answer on the
// store, on the in-memory state and on a store held by another open, as
// testing/equal_answers.h does; prints one JSON line per base:
//
//   {"base":"HEAD~2","merge_base":"…","configuration_changed":false,
//    "python_changes":N,"removed_paths":N,"changed":N,"directly_affected":N,
//    "transitively_affected":N,"affected_tests":N,"plan_mode":"selective",
//    "why_pairs":N,"why_found":N,"modules":N,"edges":N,"traces":N,
//    "focus_edges":N,"focus_traces":N,"unresolved":N,"open_ms":T,
//    "store_ms":T,"memory_ms":T,"held_ms":T,"open_kind":null,"errors":{},
//    "why_errors":["no dependency path exists from "],"agree":true}
//
// The working tree is taken as it is. Exit status 1 when any base's answers
// disagree (the first difference goes to standard error), 2 when a base
// cannot be opened or compared.
//
// Usage: equal_answers_tool [--pairs N] [--no-held] [--open-first] ROOT BASE...
//   --pairs N     why-pairs taken from the attributions (default 5)
//   --no-held     leave out the held store (held_ms is then null)
//   --open-first  open the index once without removed paths before the
//                 first base and print how ("open_kind": "refreshed", ...),
//                 so that a script can tell the store was refreshed
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/git_workspace.h"
#include "index/index_location.h"
#include "index/index_open.h"
#include "python/core_error.h"
#include "testing/equal_answers.h"

namespace {

using kelvon::testing::Answer;

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

template <typename T, typename F>
std::size_t size_of(const Answer<T>& answer, F size) {
  return answer ? size(*answer) : 0;
}

// The failed answers other than the why-paths, as {"name": message}.
std::string errors_of(const kelvon::testing::Answers& a) {
  std::string out;
  const auto add = [&](const char* name, const auto& answer) {
    if (answer) return;
    out += (out.empty() ? "" : ",") + json_text(name) + ":" + json_text(answer.error());
  };
  add("impact", a.impact);
  add("inspection", a.inspection);
  add("unresolved", a.unresolved);
  add("focused", a.focused);
  return "{" + out + "}";
}

// The messages of the failed why-paths, each once, up to its first "`".
std::string why_errors_of(const kelvon::testing::Answers& a) {
  std::vector<std::string> kinds;
  for (const auto& why : a.why) {
    if (why) continue;
    std::string kind = why.error().substr(0, why.error().find('`'));
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
  }
  std::string out;
  for (const auto& k : kinds) out += (out.empty() ? "" : ",") + json_text(k);
  return "[" + out + "]";
}

const char* mode_text(kelvon::analysis::ValidationMode mode) {
  switch (mode) {
    case kelvon::analysis::ValidationMode::Selective:
      return "selective";
    case kelvon::analysis::ValidationMode::None:
      return "none";
    case kelvon::analysis::ValidationMode::Full:
      return "full";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvon;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t pairs = 5;
  bool with_held = true;
  bool open_first = false;
  while (!args.empty() && args[0].starts_with("--")) {
    if (args[0] == "--pairs" && args.size() >= 2) {
      pairs = std::strtoul(args[1].c_str(), nullptr, 10);
      args.erase(args.begin());
    } else if (args[0] == "--no-held") {
      with_held = false;
    } else if (args[0] == "--open-first") {
      open_first = true;
    } else {
      break;
    }
    args.erase(args.begin());
  }
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: equal_answers_tool [--pairs N] [--no-held] [--open-first] ROOT BASE...\n");
    return 2;
  }
  const std::string root = args[0];
  std::string open_kind = "null";
  if (open_first) {
    auto opened = index::open_repository_index(
        root, index::IndexLocation{index::IndexLocation::Default{}}, {});
    if (!opened) {
      std::fprintf(stderr, "open failed: %s\n", python::display_core_error(opened.error()).c_str());
      return 2;
    }
    static constexpr const char* kinds[] = {"in_memory", "rebuilt", "refreshed", "reused"};
    open_kind = json_text(kinds[static_cast<int>(opened->kind)]);
  }
  int status = 0;
  for (std::size_t b = 1; b < args.size(); ++b) {
    const std::string& base = args[b];
    const auto start = std::chrono::steady_clock::now();
    auto opened = analysis::open_git_workspace(root, base);
    const double open_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!opened) {
      std::fprintf(stderr, "%s: open failed: %s\n", base.c_str(),
                   python::display_core_error(opened.error()).c_str());
      return 2;
    }
    auto three = testing::answer_three_ways(*opened, pairs, with_held);
    if (!three) {
      std::fprintf(stderr, "%s: %s\n", base.c_str(), three.error().c_str());
      return 2;
    }
    const testing::Answers& a = three->store;
    const std::string held_ms = three->held ? std::to_string(three->held_ms) : "null";
    std::size_t found = 0;
    for (const auto& why : a.why) found += why.has_value();
    const auto& impact = a.impact;
    const auto inspection_size = [](const auto& r, int which) -> std::size_t {
      return which == 0 ? r.modules.size() : which == 1 ? r.edges.size() : r.traces.size();
    };
    std::printf(
        "{\"base\":%s,\"merge_base\":%s,\"configuration_changed\":%s,\"python_changes\":%zu,"
        "\"removed_paths\":%zu,\"changed\":%zu,\"directly_affected\":%zu,"
        "\"transitively_affected\":%zu,\"affected_tests\":%zu,\"plan_mode\":%s,"
        "\"why_pairs\":%zu,\"why_found\":%zu,\"modules\":%zu,\"edges\":%zu,\"traces\":%zu,"
        "\"focus_edges\":%zu,\"focus_traces\":%zu,\"unresolved\":%zu,\"open_ms\":%.1f,"
        "\"store_ms\":%.1f,\"memory_ms\":%.1f,\"held_ms\":%s,\"open_kind\":%s,\"errors\":%s,\"why_"
        "errors\":%s,"
        "\"agree\":%s}\n",
        json_text(base).c_str(), json_text(opened->change_set.merge_base).c_str(),
        opened->configuration_changed() ? "true" : "false",
        opened->change_set.python_changes.size(), opened->workspace.removed_paths.size(),
        size_of(impact, [](const auto& r) { return r.changed.size(); }),
        size_of(impact, [](const auto& r) { return r.directly_affected.size(); }),
        size_of(impact, [](const auto& r) { return r.transitively_affected.size(); }),
        size_of(impact, [](const auto& r) { return r.affected_tests.size(); }),
        a.plan ? json_text(mode_text(a.plan->mode)).c_str() : "null", a.why.size(), found,
        size_of(a.inspection, [&](const auto& r) { return inspection_size(r, 0); }),
        size_of(a.inspection, [&](const auto& r) { return inspection_size(r, 1); }),
        size_of(a.inspection, [&](const auto& r) { return inspection_size(r, 2); }),
        size_of(a.focused, [&](const auto& r) { return inspection_size(r, 1); }),
        size_of(a.focused, [&](const auto& r) { return inspection_size(r, 2); }),
        size_of(a.unresolved, [](const auto& r) { return r.size(); }), open_ms, three->store_ms,
        three->memory_ms, held_ms.c_str(), open_kind.c_str(), errors_of(a).c_str(),
        why_errors_of(a).c_str(), three->agree() ? "true" : "false");
    std::fflush(stdout);
    open_kind = "null";
    if (!three->agree()) {
      if (status == 0) std::fprintf(stderr, "%s: %s", base.c_str(), three->difference().c_str());
      status = 1;
    }
  }
  return status;
}
