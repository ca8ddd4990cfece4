/*
 * Opens a repository's index under its canonical root and answers file, dependent and module
 * queries. Each query consults the workspace's GitOverlay before, or on top of, the stored index
 * view. User inputs become root-relative paths in one of two ways: resolve_input_file
 * canonicalizes them on disk, and normalize_repository_path works purely lexically. Stored records
 * are keyed by portable slash text, so lookups convert paths with portable_path_text and results
 * convert back with path_from_slash_text.
 */
#include "analysis/workspace.h"

#include <system_error>

#include "analysis/path_text.h"
#include "python/source_roots.h"
#include "python/text_display.h"

namespace kelvon::analysis {
namespace {

using python::CoreError;

// The part of `path` after `root`'s components, or none when `path` does
// not start with them.
std::optional<std::filesystem::path> strip_root(const std::filesystem::path& path,
                                                const std::filesystem::path& root) {
  // Comparing the two component lists element by element means a root that is only a string prefix
  // of a longer sibling name does not match.
  const std::vector<std::string_view> path_parts = python::path_components(path);
  const std::vector<std::string_view> root_parts = python::path_components(root);
  if (root_parts.size() > path_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (path_parts[i] != root_parts[i]) return std::nullopt;
  }
  // A path equal to the root yields an empty path here, not nullopt.
  std::filesystem::path rest;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
    rest /= std::filesystem::path(std::string(path_parts[i]));
  }
  return rest;
}

CoreError outside(const std::filesystem::path& path, const RepositoryWorkspace& workspace) {
  return CoreError::InputFileOutsideRepository{path, workspace.root};
}

CoreError unavailable(std::string text) { return CoreError::IndexUnavailable{std::move(text)}; }

std::vector<std::string> to_list(std::set<std::string> texts) {
  return std::vector<std::string>(std::make_move_iterator(texts.begin()),
                                  std::make_move_iterator(texts.end()));
}

}  // namespace

std::expected<RepositoryWorkspace, CoreError> open_workspace(const std::filesystem::path& root,
                                                             const index::IndexLocation& location) {
  std::error_code error;
  // canonical needs the root to exist and resolves symlinks; on failure the error carries the root
  // as the caller gave it.
  std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error)
    return std::unexpected(CoreError::CanonicalizeRoot{root, python::IoError::from_code(error)});
  auto opened = index::open_repository_index(canonical, location, {});
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The overlay starts empty, so a freshly opened workspace answers purely from the index.
  return RepositoryWorkspace{std::move(opened->source),
                             std::move(canonical),
                             std::move(opened->source_roots),
                             std::move(opened->test_roots),
                             opened->summary,
                             GitOverlay{},
                             {}};
}

std::expected<RepositoryWorkspace, CoreError> open_default_workspace(
    const std::filesystem::path& root) {
  return open_workspace(root, index::IndexLocation{index::IndexLocation::Default{}});
}

std::expected<index::StoredFile, CoreError> lookup_file(const RepositoryWorkspace& workspace,
                                                        index::IndexView& view,
                                                        std::string_view path_text) {
  const GitOverlay& overlay = workspace.overlay;
  // Re-resolved overlay records take precedence over placeholders, and both take precedence over
  // the index, which is read only when neither holds the text.
  if (auto found = overlay.reresolved_files.find(path_text);
      found != overlay.reresolved_files.end()) {
    return found->second;
  }
  if (auto found = overlay.placeholder_files.find(path_text);
      found != overlay.placeholder_files.end()) {
    return found->second;
  }
  auto stored = view.stored_file(path_text);
  // A failed view read becomes IndexUnavailable, while a successful read with no record becomes
  // FileNotIndexed, with the text turned back into a path.
  if (!stored) return std::unexpected(unavailable(std::move(stored.error())));
  if (!*stored) return std::unexpected(CoreError::FileNotIndexed{path_from_slash_text(path_text)});
  return std::move(**stored);
}

std::expected<std::vector<std::string>, CoreError> dependents_of(
    const RepositoryWorkspace& workspace, index::IndexView& view, std::string_view path_text) {
  auto dependents = view.dependent_paths(path_text);
  if (!dependents) return std::unexpected(unavailable(std::move(dependents.error())));
  const auto removed = workspace.overlay.removed_dependents.find(path_text);
  const auto added = workspace.overlay.added_dependents.find(path_text);
  // The view's list is ascending and free of repeats already; an impact
  // search asks this of thousands of files the overlay never touched.
  if (removed == workspace.overlay.removed_dependents.end() &&
      added == workspace.overlay.added_dependents.end()) {
    return std::move(*dependents);
  }
  // Removals are applied before additions, so a text listed in both ends up present; the set keeps
  // the result ascending and free of repeats.
  std::set<std::string> texts(std::make_move_iterator(dependents->begin()),
                              std::make_move_iterator(dependents->end()));
  if (removed != workspace.overlay.removed_dependents.end()) {
    for (const std::string& text : removed->second) texts.erase(text);
  }
  if (added != workspace.overlay.added_dependents.end()) {
    texts.insert(added->second.begin(), added->second.end());
  }
  return to_list(std::move(texts));
}

std::expected<std::vector<std::string>, CoreError> module_file_paths(
    const RepositoryWorkspace& workspace, index::IndexView& view, std::string_view module) {
  auto provider = view.module_path(module);
  if (!provider) return std::unexpected(unavailable(std::move(provider.error())));
  std::set<std::string> texts;
  // The indexed provider and any overlay-added paths are merged and sorted; when neither exists
  // the list is empty.
  if (*provider) texts.insert(std::move(**provider));
  if (auto added = workspace.overlay.added_module_paths.find(module);
      added != workspace.overlay.added_module_paths.end()) {
    texts.insert(added->second.begin(), added->second.end());
  }
  return to_list(std::move(texts));
}

std::expected<std::optional<std::pair<std::string, std::filesystem::path>>, CoreError>
first_module_match(const RepositoryWorkspace& workspace, index::IndexView& view,
                   std::string_view module) {
  auto paths = module_file_paths(workspace, view, module);
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (paths->empty()) return std::nullopt;
  // front() is the byte-least path text, so "a/m.py" is chosen over "b/m.py"; the module name is
  // returned alongside that path.
  return std::pair{std::string(module), path_from_slash_text(paths->front())};
}

std::expected<std::filesystem::path, CoreError> require_indexed_file(
    const RepositoryWorkspace& workspace, index::IndexView& view,
    const std::filesystem::path& path) {
  // Only existence is checked: the record is discarded and the caller's path is returned as given.
  auto record = lookup_file(workspace, view, portable_path_text(path));
  if (!record) return std::unexpected(std::move(record.error()));
  return path;
}

std::vector<std::filesystem::path> collect_test_file_paths(
    const std::vector<index::StoredFile>& files) {
  std::vector<std::filesystem::path> paths;
  for (const index::StoredFile& file : files) {
    // Only records flagged is_test are kept, in the order the files were given.
    if (file.is_test) paths.push_back(path_from_slash_text(file.path));
  }
  return paths;
}

std::expected<std::vector<std::filesystem::path>, CoreError> all_test_files(
    const RepositoryWorkspace& workspace) {
  return query_with_fallback(
      workspace,
      [](index::IndexView& view) -> std::expected<std::vector<std::filesystem::path>, CoreError> {
        auto files = view.all_stored_files(index::NO_LISTS);
        if (!files) return std::unexpected(unavailable(std::move(files.error())));
        return collect_test_file_paths(*files);
      });
}

std::expected<std::filesystem::path, CoreError> resolve_input_file(
    const RepositoryWorkspace& workspace, const std::filesystem::path& input) {
  // A relative input is joined to the root, so "src/a.py" becomes root/src/a.py. A missing file
  // then fails canonical as InputFileUnreadable, and a symlink resolving outside the root fails
  // the strip as outside.
  const std::filesystem::path candidate = input.is_absolute() ? input : workspace.root / input;
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(candidate, error);
  if (error) return std::unexpected(CoreError::InputFileUnreadable{input});
  auto relative = strip_root(canonical, workspace.root);
  if (!relative) return std::unexpected(outside(input, workspace));
  return std::move(*relative);
}

std::expected<std::filesystem::path, CoreError> normalize_repository_path(
    const RepositoryWorkspace& workspace, const std::filesystem::path& path) {
  std::filesystem::path remaining = path;
  // An absolute path is stripped lexically against the root without touching disk, so symlinks are
  // not followed here.
  if (path.is_absolute()) {
    auto stripped = strip_root(path, workspace.root);
    if (!stripped) return std::unexpected(outside(path, workspace));
    remaining = std::move(*stripped);
  }
  std::filesystem::path result;
  for (std::string_view component : python::path_components(remaining)) {
    if (component == ".") continue;
    // ".." and a root component are rejected rather than resolved, so "a/../b" counts as outside
    // even though it would land back in the root.
    if (component == ".." || component == "/") return std::unexpected(outside(path, workspace));
    result /= std::filesystem::path(std::string(component));
  }
  // An input naming the root itself, such as "." or the bare root path, reduces to nothing and is
  // treated as outside.
  if (result.empty()) return std::unexpected(outside(path, workspace));
  return result;
}

std::expected<std::filesystem::path, CoreError> indexed_input_file(
    const RepositoryWorkspace& workspace, const std::filesystem::path& input) {
  auto relative = resolve_input_file(workspace, input);
  if (!relative) return std::unexpected(std::move(relative.error()));
  // Disk resolution errors are returned before query_with_fallback is called; only the index check
  // runs inside it.
  return query_with_fallback(workspace, [&](index::IndexView& view) {
    return require_indexed_file(workspace, view, *relative);
  });
}

}  // namespace kelvon::analysis
