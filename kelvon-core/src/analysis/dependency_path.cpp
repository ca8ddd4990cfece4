/*
 * Explains why an affected Python file depends on a changed one by finding the shortest chain of
 * recorded imports from the affected file to the changed file. The three entry points differ only
 * in how they check their inputs: two indexed files named by the user, a changed file that must be
 * in a Git change set, or a lexically normalized changed path. All of them end in
 * find_dependency_path, which runs through query_with_fallback. That search walks breadth-first
 * from the affected file, rebuilds the chain from parent links, and attaches each step's import
 * sites from the same cached records.
 */
#include "analysis/dependency_path.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "analysis/impact.h"
#include "analysis/path_text.h"
#include "index/caching_index_view.h"

namespace kelvon::analysis {
using python::CoreError;

std::expected<DependencyExplanation, CoreError> explain_files(
    const RepositoryWorkspace& workspace, const std::filesystem::path& changed,
    const std::filesystem::path& affected) {
  // The changed file is checked before the affected one, so when both are bad the error names the
  // changed file.
  auto changed_path = indexed_input_file(workspace, changed);
  if (!changed_path) return std::unexpected(std::move(changed_path.error()));
  auto affected_path = indexed_input_file(workspace, affected);
  if (!affected_path) return std::unexpected(std::move(affected_path.error()));
  return explain_dependency(workspace, *changed_path, *affected_path);
}

std::expected<DependencyExplanation, CoreError> explain_git_change(
    const GitWorkspace& git_workspace, const std::filesystem::path& changed,
    const std::filesystem::path& affected) {
  // This check comes before either path is looked at, so even a path outside the repository gets
  // this error.
  if (git_workspace.configuration_changed()) {
    return std::unexpected(CoreError::GitExplanationUnavailable{});
  }
  const RepositoryWorkspace& workspace = git_workspace.workspace;
  // Normalization is lexical: "./lib.py" and an absolute path under the root both become "lib.py",
  // while "../lib.py" fails as outside the repository. A file deleted since the base is therefore
  // still accepted here.
  auto normalized = normalize_repository_path(workspace, changed);
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  const std::vector<std::filesystem::path> members = changed_python_paths(git_workspace.change_set);
  if (std::find(members.begin(), members.end(), *normalized) == members.end()) {
    return std::unexpected(
        CoreError::ChangedFileNotInChangeSet{*normalized, git_workspace.change_set.base});
  }
  // The affected path is passed on as given; explain_dependency requires it to be an indexed input
  // file.
  return explain_dependency(workspace, *normalized, affected);
}

std::expected<DependencyExplanation, CoreError> explain_dependency(
    const RepositoryWorkspace& workspace, const std::filesystem::path& changed,
    const std::filesystem::path& affected) {
  // The changed path is only normalized, not required to exist on disk, so a missing one fails
  // later only when the index has no record for it.
  auto changed_path = normalize_repository_path(workspace, changed);
  if (!changed_path) return std::unexpected(std::move(changed_path.error()));
  auto affected_path = indexed_input_file(workspace, affected);
  if (!affected_path) return std::unexpected(std::move(affected_path.error()));
  return query_with_fallback(workspace, [&](index::IndexView& view) {
    return find_dependency_path(workspace, view, *changed_path, *affected_path);
  });
}

std::expected<DependencyExplanation, CoreError> find_dependency_path(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    const std::filesystem::path& changed, const std::filesystem::path& affected) {
  // The steps read again the records the search read.
  index::CachingIndexView records(view);
  // Records are looked up by portable slash text, so the search keeps strings and turns them back
  // into paths only when building the result.
  const std::string target = portable_path_text(changed);
  const std::string start = portable_path_text(affected);
  // Looking up both files first makes an unindexed changed file fail with the lookup error instead
  // of NoDependencyPath. It also caches the start's record for its first expansion.
  for (const std::string* text : {&target, &start}) {
    auto record = lookup_file(workspace, records, *text);
    if (!record) return std::unexpected(std::move(record.error()));
  }

  TextSet visited = {start};
  std::deque<std::string> queue = {start};
  // Each file discovered -> the file it was discovered from first.
  TextMap<std::string> parents;
  // When the two are equal, the start is already visited and is never discovered again, so found
  // has to be set before the loop.
  bool found = target == start;
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    auto record = lookup_file(workspace, records, current);
    if (!record) return std::unexpected(std::move(record.error()));
    // Dependencies are taken in the record's order, which breaks ties. From top.py, m.py is
    // expanded before n.py, so q.py discovers c.py and p.py is never read.
    for (const auto& [dependency, imports] : record->dependencies) {
      // A file keeps the parent it was first discovered from, and the visited check also stops
      // cycles such as loop1 -> loop2 -> loop1.
      if (!visited.insert(dependency).second) continue;
      parents.emplace(dependency, current);
      if (dependency == target) {
        found = true;
        // Clearing the queue ends the outer loop as well. Because discovery is breadth-first, the
        // first time the target appears is on a chain with the fewest steps.
        queue.clear();
        break;
      }
      queue.push_back(dependency);
    }
  }
  if (!found) return std::unexpected(CoreError::NoDependencyPath{changed, affected});

  // The start has no parent, so the walk back ends there; with the target
  // equal to the start the chain is that one file.
  std::vector<std::string> chain = {target};
  // For top.py, the parents are m:top, n:top, q:m, p:n and c:q. The walk goes c, q, m, top and
  // then stops, since top.py has no parent; reversing gives top, m, q, c.
  for (auto parent = parents.find(target); parent != parents.end();
       parent = parents.find(parent->second)) {
    chain.push_back(parent->second);
  }
  std::reverse(chain.begin(), chain.end());

  DependencyExplanation explanation{changed, affected, {}, {}};
  // Written as i + 1 < size so that a one-file chain yields no steps.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    auto record = lookup_file(workspace, records, chain[i]);
    if (!record) return std::unexpected(std::move(record.error()));
    // Each pair came from this same record's dependencies during the search. Finding no entry
    // returns an error rather than a step without imports.
    auto entry = record->dependencies.find(chain[i + 1]);
    if (entry == record->dependencies.end()) {
      return std::unexpected(CoreError::MissingEdgeProvenance{path_from_slash_text(chain[i]),
                                                              path_from_slash_text(chain[i + 1])});
    }
    explanation.steps.push_back(DependencyEdge{path_from_slash_text(chain[i]),
                                               path_from_slash_text(chain[i + 1]),
                                               std::move(entry->second)});
  }
  explanation.path.reserve(chain.size());
  for (const std::string& text : chain) explanation.path.push_back(path_from_slash_text(text));
  return explanation;
}

}  // namespace kelvon::analysis
