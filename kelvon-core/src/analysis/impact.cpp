#include "analysis/impact.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/path_text.h"
#include "index/caching_index_view.h"
#include "python/module_mapping.h"

namespace kelvon::analysis {
namespace {

using python::CoreError;
using Paths = std::vector<std::filesystem::path>;

// Ascending by path text (stable), then adjacent equal paths dropped.
Paths sorted_unique_paths(Paths paths) {
  std::vector<std::pair<std::string, std::filesystem::path>> keyed;
  keyed.reserve(paths.size());
  for (std::filesystem::path& path : paths) {
    std::string text = portable_path_text(path);
    keyed.emplace_back(std::move(text), std::move(path));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Paths out;
  out.reserve(keyed.size());
  for (auto& [text, path] : keyed) {
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  return out;
}

// The index's own test flag, never the overlay's: a placeholder is no test.
std::expected<bool, CoreError> is_test_file(index::CachingIndexView& view, std::string_view text) {
  auto stored = view.cached_stored_file(text);
  if (!stored) return std::unexpected(CoreError::IndexUnavailable{std::move(stored.error())});
  return **stored && (**stored)->is_test;
}

// The files a query meets, by path text in byte order, each with its
// dependents asked for once. The searches of a large change meet the same
// files over and over: every 10th file of a 10,000-file repository (1,000
// searches) visits 188,000 files along 730,000 edges. With an ordered set
// of texts per search and the overlay's set rebuilt at each visit, the
// searches took 290 ms of a 700 ms query; on this graph they take 30 ms.
class FileGraph {
 public:
  struct File {
    std::string_view text;          // the key of this entry
    std::vector<File*> dependents;  // once `expanded`
    bool expanded = false;
    std::size_t visited_by = NO_SEARCH;  // the last search that visited it
    bool changed = false;
    std::size_t changed_index = 0;  // its place among the changed files, once `changed`
    bool direct = false;            // a dependent of a changed file
    bool reached = false;           // visited by the search of another changed file
    bool test = false;  // set for reached and changed tests, and those pytest runs a file for
    std::vector<std::size_t> causes;  // ascending indices of changed files
  };

  FileGraph(const RepositoryWorkspace& workspace, index::IndexView& view)
      : workspace_(workspace), view_(view) {}

  File& file(std::string_view text) {
    auto at = files_.lower_bound(text);
    if (at == files_.end() || at->first != text) {
      at = files_.emplace_hint(at, std::string(text), File{});
      at->second.text = at->first;
    }
    return at->second;
  }

  // dependents_of of the file, asked for the first time only.
  std::expected<const std::vector<File*>*, CoreError> dependents(File& of) {
    if (!of.expanded) {
      auto texts = dependents_of(workspace_, view_, of.text);
      if (!texts) return std::unexpected(std::move(texts.error()));
      of.dependents.reserve(texts->size());
      for (const std::string& text : *texts) of.dependents.push_back(&file(text));
      of.expanded = true;
    }
    return &of.dependents;
  }

  TextMap<File>& files() { return files_; }

 private:
  static constexpr std::size_t NO_SEARCH = static_cast<std::size_t>(-1);
  const RepositoryWorkspace& workspace_;
  index::IndexView& view_;
  TextMap<File> files_;  // map entries never move, so the pointers hold
};

// The folder whose tests pytest runs the file for without any import, as
// the text its files start with ("" at the top), or none for any other
// file. pytest loads a conftest.py for every test in its folder and below,
// and imports a test inside a package as a module of that package, which
// runs the package's __init__.py, and each one above it, first.
std::optional<std::string_view> folder_run_by_pytest(std::string_view text) {
  for (const std::string_view name :
       {std::string_view("conftest.py"), std::string_view("__init__.py")}) {
    if (!text.ends_with(name)) continue;
    const std::string_view folder = text.substr(0, text.size() - name.size());
    if (folder.empty() || folder.back() == '/') return folder;
  }
  return std::nullopt;
}

// `from` merged into the ascending `into`, each once.
void merge_causes(std::vector<std::size_t>& into, const std::vector<std::size_t>& from) {
  std::vector<std::size_t> merged;
  merged.reserve(into.size() + from.size());
  std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(merged));
  into = std::move(merged);
}

// No import links a test to the conftest.py or __init__.py that pytest runs
// for it, so a changed or reached one selects every test in its folder and
// below, caused by what changed it. (A folder without an __init__.py below
// a package stops pytest's chain of packages; its tests are selected all
// the same, which runs a test more, never one fewer.) The list of tests is
// read only then, from the paths alone: a file's test flag follows from
// its path and the test roots, which the store's records were made with.
std::expected<void, CoreError> select_tests_run_by_pytest(const RepositoryWorkspace& workspace,
                                                          FileGraph& graph,
                                                          index::IndexView& view) {
  TextMap<std::vector<std::size_t>> folders;  // folder -> causes of its files
  for (auto& [text, file] : graph.files()) {
    if (!file.changed && !file.reached) continue;
    const std::optional<std::string_view> folder = folder_run_by_pytest(text);
    if (!folder) continue;
    std::vector<std::size_t>& causes = folders[std::string(*folder)];
    merge_causes(causes, file.causes);
    if (file.changed) merge_causes(causes, {file.changed_index});
  }
  if (folders.empty()) return {};

  // Only the outermost folders are read, in one pass: a folder's files
  // follow it in byte order, so a folder below one already taken is
  // skipped.
  std::vector<std::string_view> outermost;
  for (const auto& [folder, causes] : folders) {
    if (outermost.empty() || !folder.starts_with(outermost.back())) outermost.push_back(folder);
  }
  std::vector<std::string> tests;
  auto visited = view.visit_stored_paths_under(outermost, [&](std::string_view path) {
    if (python::is_test_path(workspace.test_roots, path)) tests.emplace_back(path);
  });
  if (!visited) return std::unexpected(CoreError::IndexUnavailable{std::move(visited.error())});
  for (const std::string& test : tests) {
    std::vector<std::size_t> causes;
    // Each folder the test is in, from the top down, a component at a time.
    for (std::size_t cut = 0;;) {
      if (auto found = folders.find(std::string_view(test).substr(0, cut));
          found != folders.end()) {
        merge_causes(causes, found->second);
      }
      const std::size_t slash = test.find('/', cut);
      if (slash == std::string::npos) break;
      cut = slash + 1;
    }
    if (causes.empty()) continue;
    FileGraph::File& file = graph.file(test);
    file.test = true;
    merge_causes(file.causes, causes);
  }
  return {};
}

}  // namespace

std::expected<ImpactResult, CoreError> impact_for_files(
    const RepositoryWorkspace& workspace, std::span<const std::filesystem::path> files) {
  if (files.empty()) return std::unexpected(CoreError::NoChangeSource{});
  Paths paths;
  paths.reserve(files.size());
  for (const std::filesystem::path& file : files) {
    auto relative = indexed_input_file(workspace, file);
    if (!relative) return std::unexpected(std::move(relative.error()));
    paths.push_back(std::move(*relative));
  }
  return impact_for_paths(workspace, paths);
}

std::expected<ImpactResult, CoreError> impact_for_git_workspace(const GitWorkspace& git_workspace) {
  const git::GitChangeSet& change_set = git_workspace.change_set;
  if (!git_workspace.configuration_changed()) {
    return impact_for_paths(git_workspace.workspace, changed_python_paths(change_set));
  }
  ImpactResult result;
  result.changed = changed_python_paths(change_set);
  auto tests = all_test_files(git_workspace.workspace);
  if (!tests) return std::unexpected(std::move(tests.error()));
  result.affected_tests = std::move(*tests);
  result.configuration_paths = changed_configuration_paths(change_set);
  return result;
}

std::expected<ImpactResult, CoreError> impact_for_paths(
    const RepositoryWorkspace& workspace, std::span<const std::filesystem::path> paths) {
  if (paths.empty()) return ImpactResult{};
  return query_with_fallback(
      workspace, [&](index::IndexView& view) { return compute_impact(workspace, view, paths); });
}

std::expected<ImpactResult, CoreError> compute_impact(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    std::span<const std::filesystem::path> paths) {
  // A changed file's record is read for its existence and again for its
  // test flag, and a test reached from several changed files once per
  // search; the store decodes each record once all the same. Nothing here
  // needs a record's lists, and a widely imported file reaches thousands.
  index::CachingIndexView records(view, index::NO_LISTS);

  std::vector<std::string> changed_texts;
  changed_texts.reserve(paths.size());
  for (const std::filesystem::path& path : paths) changed_texts.push_back(portable_path_text(path));
  std::sort(changed_texts.begin(), changed_texts.end());
  changed_texts.erase(std::unique(changed_texts.begin(), changed_texts.end()), changed_texts.end());

  for (const std::string& text : changed_texts) {
    auto found = lookup_file(workspace, records, text);
    if (!found) return std::unexpected(std::move(found.error()));
  }

  FileGraph graph(workspace, records);
  for (std::size_t i = 0; i < changed_texts.size(); ++i) {
    FileGraph::File& start = graph.file(changed_texts[i]);
    start.changed = true;
    start.changed_index = i;
    auto dependents = graph.dependents(start);
    if (!dependents) return std::unexpected(std::move(dependents.error()));
    for (FileGraph::File* dependent : **dependents) dependent->direct = true;

    // The search's visited set is the files stamped with its number; the
    // queue keeps every file it visited, in the order they were found.
    std::vector<FileGraph::File*> queue{&start};
    start.visited_by = i;
    for (std::size_t next = 0; next < queue.size(); ++next) {
      auto found = graph.dependents(*queue[next]);
      if (!found) return std::unexpected(std::move(found.error()));
      for (FileGraph::File* y : **found) {
        if (y->visited_by != i) {
          y->visited_by = i;
          queue.push_back(y);
        }
      }
    }
    // Searches run in ascending order of their changed file, so every
    // list of causes comes out ascending and free of repeats.
    for (std::size_t v = 1; v < queue.size(); ++v) {
      queue[v]->reached = true;
      queue[v]->causes.push_back(i);
    }

    auto is_test = is_test_file(records, start.text);
    if (!is_test) return std::unexpected(std::move(is_test.error()));
    if (*is_test) start.causes.push_back(i);
  }

  // Reached files (changed ones left out), then the changed files: the
  // index's test flag of each.
  for (const bool of_changed : {false, true}) {
    for (auto& [text, file] : graph.files()) {
      if (file.changed != of_changed || !(file.changed || file.reached)) continue;
      auto is_test = is_test_file(records, text);
      if (!is_test) return std::unexpected(std::move(is_test.error()));
      file.test = *is_test;
    }
  }

  if (auto selected = select_tests_run_by_pytest(workspace, graph, records); !selected) {
    return std::unexpected(std::move(selected.error()));
  }

  std::vector<std::filesystem::path> changed_paths;
  changed_paths.reserve(changed_texts.size());
  for (const std::string& text : changed_texts) changed_paths.push_back(path_from_slash_text(text));

  ImpactResult result;
  for (const auto& [text, file] : graph.files()) {
    const bool reached = file.reached && !file.changed;
    const bool direct = file.direct && !file.changed;
    if (direct) result.directly_affected.push_back(path_from_slash_text(text));
    if (reached && !direct) result.transitively_affected.push_back(path_from_slash_text(text));
    if (file.test) result.affected_tests.push_back(path_from_slash_text(text));
    if (!reached && !file.test) continue;
    // Every directly affected file is reached, so these are D, T and S.
    ImpactAttribution attribution{path_from_slash_text(text), {}};
    attribution.caused_by.reserve(file.causes.size());
    for (std::size_t cause : file.causes) attribution.caused_by.push_back(changed_paths[cause]);
    result.attributions.push_back(std::move(attribution));
  }
  result.changed = std::move(changed_paths);
  return result;
}

std::vector<std::filesystem::path> changed_python_paths(const git::GitChangeSet& change_set) {
  Paths paths;
  for (const git::GitChange& change : change_set.python_changes) {
    if (change.previous_path) paths.push_back(*change.previous_path);
    paths.push_back(change.path);
  }
  return sorted_unique_paths(std::move(paths));
}

std::vector<std::filesystem::path> changed_configuration_paths(
    const git::GitChangeSet& change_set) {
  Paths paths;
  for (const git::GitChange& change : change_set.configuration_changes) {
    if (change.previous_path && git::is_pyproject_path(*change.previous_path)) {
      paths.push_back(*change.previous_path);
    }
    if (git::is_pyproject_path(change.path)) paths.push_back(change.path);
  }
  return sorted_unique_paths(std::move(paths));
}

std::span<const std::filesystem::path> causes_of_affected(const ImpactResult& impact,
                                                          const std::filesystem::path& path) {
  for (const ImpactAttribution& attribution : impact.attributions) {
    if (attribution.affected == path) return attribution.caused_by;
  }
  return {};
}

AffectedCauses::AffectedCauses(const ImpactResult& impact) {
  causes_.reserve(impact.attributions.size());
  for (const ImpactAttribution& attribution : impact.attributions) {
    causes_.try_emplace(&attribution.affected, attribution.caused_by);
  }
}

std::span<const std::filesystem::path> AffectedCauses::of(const std::filesystem::path& path) const {
  const auto found = causes_.find(&path);
  return found == causes_.end() ? std::span<const std::filesystem::path>() : found->second;
}

std::string_view validation_mode_text(ValidationMode mode) {
  switch (mode) {
    case ValidationMode::Selective:
      return "selective";
    case ValidationMode::None:
      return "none";
    case ValidationMode::Full:
      return "full";
  }
  return "none";
}

PlanResult build_validation_plan(ImpactResult impact) {
  PlanResult plan;
  plan.selected_tests = sorted_unique_paths(impact.affected_tests);
  if (impact.configuration_paths) {
    plan.mode = ValidationMode::Full;
    plan.steps.push_back(PlanStep{"pytest", {}});
  } else if (!plan.selected_tests.empty()) {
    plan.mode = ValidationMode::Selective;
    plan.steps.push_back(PlanStep{"pytest", plan.selected_tests});
  } else {
    plan.mode = ValidationMode::None;
  }
  plan.impact = std::move(impact);
  return plan;
}

}  // namespace kelvon::analysis
