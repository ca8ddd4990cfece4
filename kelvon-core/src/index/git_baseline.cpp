#include "index/git_baseline.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>
#include <system_error>

#include "analysis/path_text.h"
#include "index/scan.h"
#include "python/discovery.h"
#include "python/text_display.h"

namespace kelvon::index {

namespace {

using Paths = std::vector<std::string>;

using python::trim_white_space;

// The NUL-separated pieces of `bytes`, empty ones skipped.
std::vector<std::string_view> nul_separated_pieces(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t j = bytes.find('\0', i);
    if (j == std::string_view::npos) j = bytes.size();
    if (j > i) pieces.push_back(bytes.substr(i, j - i));
    i = j + 1;
  }
  return pieces;
}

void sort_unique(Paths& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Every path the name-status output names, before any filtering.
std::expected<Paths, GitBaselineError> name_status_fields(std::string_view bytes) {
  Paths paths;
  size_t i = 0;
  // The next field, or none at the end or at an empty field.
  auto next_field = [&]() -> std::optional<std::string_view> {
    if (i >= bytes.size()) return std::nullopt;
    size_t j = bytes.find('\0', i);
    if (j == std::string_view::npos) j = bytes.size();
    std::string_view field = bytes.substr(i, j - i);
    i = j + 1;
    if (field.empty()) return std::nullopt;
    return field;
  };
  auto next_path = [&]() -> std::expected<std::string, GitBaselineError> {
    std::optional<std::string_view> field = next_field();
    if (!field) return std::unexpected(GitBaselineError::BaselineUnusable);
    return git_relative_path_text(*field);
  };
  while (std::optional<std::string_view> status = next_field()) {
    if (!python::is_valid_utf8(*status)) return std::unexpected(GitBaselineError::BaselineUnusable);
    auto first = next_path();
    if (!first) return std::unexpected(first.error());
    const char kind = status->front();
    if (kind == 'R' || kind == 'C') {
      auto second = next_path();
      if (!second) return std::unexpected(second.error());
      if (kind == 'R') paths.push_back(std::move(*first));
      paths.push_back(std::move(*second));
    } else {
      paths.push_back(std::move(*first));
    }
  }
  return paths;
}

std::expected<git::ChildOutput, GitBaselineError> run_successful_git(
    const std::filesystem::path& root, const std::vector<std::string>& arguments) {
  auto output = run_index_git(root, arguments);
  if (!output) return std::unexpected(output.error());
  if (!output->succeeded()) return std::unexpected(GitBaselineError::BaselineUnusable);
  return output;
}

std::vector<std::string> name_status_arguments(std::vector<std::string> tail) {
  std::vector<std::string> arguments = {"diff", "--name-status", "-z", "--find-renames"};
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return arguments;
}

std::vector<std::string> ignored_python_arguments() {
  std::vector<std::string> arguments = {"ls-files", "--others", "--ignored", "--exclude-standard",
                                        "-z",       "--",       "*.py"};
  for (std::string_view name : python::SKIPPED_DIRECTORY_NAMES) {
    arguments.push_back(":(exclude,glob)" + std::string(name) + "/**");
    arguments.push_back(":(exclude,glob)**/" + std::string(name) + "/**");
  }
  return arguments;
}

// Whether Git's index marks the entry's file as one whose working-tree
// state Git does not look at. `-v` shows assume-unchanged as a lower-case
// tag, and an entry that is both skip-worktree and assume-unchanged as
// `s`, which a test for `S` and `h` alone would let through.
bool is_hidden_from_git(char tag) { return tag == 'S' || (tag >= 'a' && tag <= 'z'); }

bool is_commit_id_text(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, GitBaselineError> check_top_level(const std::filesystem::path& root) {
  auto output = run_index_git(root, {"rev-parse", "--show-toplevel"});
  if (!output) return std::unexpected(output.error());
  if (!output->succeeded()) return std::unexpected(GitBaselineError::GitUnavailable);
  if (!python::is_valid_utf8(output->standard_output)) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  std::error_code error;
  const std::filesystem::path top_level = std::filesystem::canonical(
      std::filesystem::path(std::string(trim_white_space(output->standard_output))), error);
  if (error) return std::unexpected(GitBaselineError::BaselineUnusable);
  if (top_level != root) return std::unexpected(GitBaselineError::GitUnavailable);
  return {};
}

// Whether Git matches names without regard to case. An unset key is false
// (`git config --get` exits 1 for it and prints nothing).
std::expected<bool, GitBaselineError> ignores_case(const std::filesystem::path& root) {
  auto output = run_index_git(root, {"config", "--type=bool", "--get", "core.ignorecase"});
  if (!output) return std::unexpected(output.error());
  if (output->signal == 0 && output->exit_code == 1 && output->standard_output.empty()) {
    return false;
  }
  if (!output->succeeded()) return std::unexpected(GitBaselineError::BaselineUnusable);
  return trim_white_space(output->standard_output) == "true";
}

struct IndexEntries {
  uint64_t count = 0;
  // The tracked paths as Git printed them, ascending by bytes; only filled
  // when asked for. Only the few that reach the candidates are checked.
  Paths tracked;
};

// Counts the tracked Python entries, failing on one Git does not watch.
std::expected<IndexEntries, GitBaselineError> inspect_index_entries(
    const std::filesystem::path& root, bool with_names) {
  auto output = run_successful_git(root, {"ls-files", "-v", "-z", "--", "*.py"});
  if (!output) return std::unexpected(output.error());
  IndexEntries entries;
  for (std::string_view entry : nul_separated_pieces(output->standard_output)) {
    ++entries.count;
    if (is_hidden_from_git(entry.front())) {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
    if (!with_names) continue;
    // A tag, a space, the path.
    if (entry.size() < 3 || entry[1] != ' ') {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
    entries.tracked.emplace_back(entry.substr(2));
  }
  sort_unique(entries.tracked);
  return entries;
}

// The .py files the full scan's walk finds, as path texts ascending by
// bytes. A walk that fails, a name Git could not print, or a nested work
// tree (whose files Git never names) gives BaselineUnusable, so that the
// rebuild that follows meets the same tree.
std::expected<Paths, GitBaselineError> walked_python_paths(
    const std::filesystem::path& root, const python::ExclusionMatcher& matcher) {
  auto found = python::discover_python_files(root, matcher);
  if (!found || found->nested_git_entry) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  // The walk joins plain names with "/": each path is its own path text.
  Paths texts;
  texts.reserve(found->files.size());
  for (const std::filesystem::path& path : found->files) {
    if (!python::is_valid_utf8(path.native())) {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
    texts.push_back(path.native());
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The names a case-blind Git does not vouch for: walked files it does not
// track (it takes one for the tracked file whose name differs only by case
// and lists it nowhere), and indexable tracked files the walk did not find
// (on a case-blind file system, Git finds a file renamed by case under its
// old name and reports nothing).
std::expected<Paths, GitBaselineError> unvouched_names(const Paths& walked, const Paths& tracked,
                                                       const python::ExclusionMatcher& matcher) {
  Paths names;
  std::set_difference(walked.begin(), walked.end(), tracked.begin(), tracked.end(),
                      std::back_inserter(names));
  Paths gone;
  std::set_difference(tracked.begin(), tracked.end(), walked.begin(), walked.end(),
                      std::back_inserter(gone));
  for (std::string& name : gone) {
    auto text = git_relative_path_text(name);
    if (!text) return std::unexpected(text.error());
    names.push_back(std::move(*text));
  }
  keep_python_or_pyproject_paths(names);
  keep_indexable_paths(names, matcher);
  return names;
}

// The head, and the paths changed between it and the working tree.
struct HeadState {
  std::optional<std::string> head;
  Paths changed;
};

std::expected<HeadState, GitBaselineError> inspect_head(const std::filesystem::path& root) {
  auto output = run_index_git(root, {"rev-parse", "--verify", "HEAD"});
  if (!output) return std::unexpected(output.error());
  HeadState state;
  if (!output->succeeded() || !python::is_valid_utf8(output->standard_output)) return state;
  state.head = std::string(trim_white_space(output->standard_output));
  auto diff = run_successful_git(root, name_status_arguments({"HEAD", "--"}));
  if (!diff) return std::unexpected(diff.error());
  auto changed = name_status_fields(diff->standard_output);
  if (!changed) return std::unexpected(changed.error());
  // A folder here is a gitlink (a nested work tree being added or changed):
  // edits inside it show in no list of ours.
  if (any_path_is_directory(root, *changed)) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  keep_python_or_pyproject_paths(*changed);
  state.changed = std::move(*changed);
  return state;
}

std::expected<Paths, GitBaselineError> ignored_python_paths(
    const std::filesystem::path& root, const python::ExclusionMatcher& matcher) {
  auto output = run_successful_git(root, ignored_python_arguments());
  if (!output) return std::unexpected(output.error());
  // Git lists an ignored nested work tree as `dir/` even under the `*.py`
  // pathspec (and even inside the excluded skipped folders, where pip keeps
  // its editable checkouts); keep_indexable_paths would drop it without a
  // word, and the files inside that the walk indexes would never be looked
  // at again.
  const std::vector<std::string_view> pieces = nul_separated_pieces(output->standard_output);
  auto paths = parse_nul_separated_paths(output->standard_output);
  if (!paths) return std::unexpected(paths.error());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool folder =
        pieces[i].back() == '/' || any_path_is_directory(root, std::span(&(*paths)[i], 1));
    if (folder &&
        !python::is_skipped_or_excluded(analysis::path_from_slash_text((*paths)[i]), matcher)) {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
  }
  keep_indexable_paths(*paths, matcher);
  sort_unique(*paths);
  return paths;
}

}  // namespace

std::expected<git::ChildOutput, GitBaselineError> run_index_git(
    const std::filesystem::path& root, const std::vector<std::string>& arguments) {
  std::vector<std::string> full = {"-C", root.string()};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto output = git::run_child_process("git", full, {{"GIT_OPTIONAL_LOCKS", "0"}});
  if (!output) return std::unexpected(GitBaselineError::GitUnavailable);
  return std::move(*output);
}

std::expected<std::vector<std::string>, GitBaselineError> run_git_path_list(
    const std::filesystem::path& root, const std::vector<std::string>& arguments) {
  auto output = run_successful_git(root, arguments);
  if (!output) return std::unexpected(output.error());
  return parse_nul_separated_paths(output->standard_output);
}

std::expected<std::string, GitBaselineError> git_relative_path_text(std::string_view bytes) {
  if (!python::is_valid_utf8(bytes)) return std::unexpected(GitBaselineError::BaselineUnusable);
  const std::filesystem::path path{std::string(bytes)};
  const std::vector<std::string> components = analysis::path_text_components(path);
  // Git never prints an empty path; one here is output we do not understand.
  if (components.empty()) return std::unexpected(GitBaselineError::BaselineUnusable);
  for (const std::string& component : components) {
    // path_text_components keeps "." only at the start and "/" only as the
    // root, so this rejects exactly those and every "..".
    if (component == "/" || component == "." || component == "..") {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
  }
  return analysis::portable_path_text(path);
}

std::expected<std::vector<std::string>, GitBaselineError> parse_nul_separated_paths(
    std::string_view bytes) {
  Paths paths;
  for (std::string_view piece : nul_separated_pieces(bytes)) {
    auto text = git_relative_path_text(piece);
    if (!text) return std::unexpected(text.error());
    paths.push_back(std::move(*text));
  }
  return paths;
}

std::expected<std::vector<std::string>, GitBaselineError> parse_name_status_paths(
    std::string_view bytes) {
  auto paths = name_status_fields(bytes);
  if (paths) keep_python_or_pyproject_paths(*paths);
  return paths;
}

void keep_python_or_pyproject_paths(std::vector<std::string>& texts) {
  std::erase_if(texts, [](const std::string& text) {
    return !(text.ends_with(".py") || text == "pyproject.toml");
  });
}

void keep_indexable_paths(std::vector<std::string>& texts,
                          const python::ExclusionMatcher& matcher) {
  std::erase_if(texts, [&](const std::string& text) {
    return !python::is_indexable_python_path(analysis::path_from_slash_text(text), matcher);
  });
}

namespace {

struct CollectedBaseline {
  GitBaseline baseline;
  std::optional<Paths> walked;  // with core.ignorecase only
};

std::expected<CollectedBaseline, GitBaselineError> collect_baseline(
    const std::filesystem::path& root, const python::ExclusionMatcher& matcher) {
  if (auto top_level = check_top_level(root); !top_level) {
    return std::unexpected(top_level.error());
  }

  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(root / ".gitmodules", error))) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  auto case_blind = ignores_case(root);
  if (!case_blind) return std::unexpected(case_blind.error());

  CollectedBaseline collected;
  GitBaseline& baseline = collected.baseline;
  auto entries = inspect_index_entries(root, *case_blind);
  if (!entries) return std::unexpected(entries.error());
  baseline.index_entries_inspected = entries->count;

  auto head = inspect_head(root);
  if (!head) return std::unexpected(head.error());
  // Before the first commit there is no diff to show edits of files already
  // added to Git's index, and they are not untracked either.
  if (!head->head && baseline.index_entries_inspected > 0) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  baseline.head = std::move(head->head);

  auto untracked =
      run_git_path_list(root, {"ls-files", "--others", "--exclude-standard", "-z", "--"});
  if (!untracked) return std::unexpected(untracked.error());
  if (any_path_is_directory(root, *untracked)) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  baseline.working_paths = std::move(head->changed);
  baseline.working_paths.insert(baseline.working_paths.end(),
                                std::make_move_iterator(untracked->begin()),
                                std::make_move_iterator(untracked->end()));

  auto ignored = ignored_python_paths(root, matcher);
  if (!ignored) return std::unexpected(ignored.error());
  baseline.ignored_python_paths = std::move(*ignored);

  if (*case_blind) {
    auto walked = walked_python_paths(root, matcher);
    if (!walked) return std::unexpected(walked.error());
    auto names = unvouched_names(*walked, entries->tracked, matcher);
    if (!names) return std::unexpected(names.error());
    baseline.working_paths.insert(baseline.working_paths.end(),
                                  std::make_move_iterator(names->begin()),
                                  std::make_move_iterator(names->end()));
    collected.walked = std::move(*walked);
  }
  keep_python_or_pyproject_paths(baseline.working_paths);
  sort_unique(baseline.working_paths);
  return collected;
}

}  // namespace

std::expected<GitBaseline, GitBaselineError> collect_git_baseline(
    const std::filesystem::path& root, const python::ExclusionMatcher& matcher) {
  auto collected = collect_baseline(root, matcher);
  if (!collected) return std::unexpected(collected.error());
  return std::move(collected->baseline);
}

std::expected<GitDelta, GitBaselineError> git_changes_since_baseline(
    const std::filesystem::path& root, const std::optional<GitBaseline>& stored,
    const python::ExclusionMatcher& matcher) {
  auto collected = collect_baseline(root, matcher);
  if (!stored) {
    if (!collected && collected.error() == GitBaselineError::GitUnavailable) {
      return std::unexpected(GitBaselineError::GitUnavailable);
    }
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  if (!collected) return std::unexpected(collected.error());
  const GitBaseline* current = &collected->baseline;
  // The stored head comes from a file any process of the user may write,
  // and goes to Git as an argument: only a commit id may pass.
  if (stored->head && !is_commit_id_text(*stored->head)) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  // Its paths come from there too, and lead the refresh to files: each must
  // be a path Git could have printed, and in its portable form.
  for (const Paths* list : {&stored->working_paths, &stored->ignored_python_paths}) {
    for (const std::string& text : *list) {
      auto accepted = git_relative_path_text(text);
      if (!accepted || *accepted != text)
        return std::unexpected(GitBaselineError::BaselineUnusable);
    }
  }

  GitDelta delta;
  Paths& candidates = delta.candidate_paths;
  for (const Paths* list : std::initializer_list<const Paths*>{
           &stored->working_paths, &current->working_paths, &stored->ignored_python_paths,
           &current->ignored_python_paths}) {
    candidates.insert(candidates.end(), list->begin(), list->end());
  }

  if (stored->head.has_value() != current->head.has_value()) {
    return std::unexpected(GitBaselineError::BaselineUnusable);
  }
  if (stored->head && *stored->head != *current->head) {
    if (!is_commit_id_text(*current->head)) {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
    auto output =
        run_successful_git(root, name_status_arguments({*stored->head, *current->head, "--"}));
    if (!output) return std::unexpected(output.error());
    auto between = name_status_fields(output->standard_output);
    if (!between) return std::unexpected(between.error());
    // A folder here is a gitlink the new commits brought or changed, a
    // nested work tree that may have come with no .gitmodules at all.
    if (any_path_is_directory(root, *between)) {
      return std::unexpected(GitBaselineError::BaselineUnusable);
    }
    keep_python_or_pyproject_paths(*between);
    candidates.insert(candidates.end(), std::make_move_iterator(between->begin()),
                      std::make_move_iterator(between->end()));
  }
  sort_unique(candidates);
  delta.baseline = std::move(collected->baseline);
  delta.walked_paths = std::move(collected->walked);
  return delta;
}

}  // namespace kelvon::index
