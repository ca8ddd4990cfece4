// What changed in a working tree since a base: the top level of a Git work
// tree, and the change set since the merge base of a base revision with
// HEAD (tracked changes, staged or not, then untracked files).
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "git/git_change.h"
#include "git/git_error.h"

namespace kelvon::git {

// The canonical top level of the work tree holding `directory`.
std::expected<std::filesystem::path, GitError> git_toplevel(const std::filesystem::path& directory);

// The change set of the work tree at `root`, which must be its top level.
// `base` reaches Git only after --end-of-options, so a base that looks like
// an option fails as a revision. The first failing step ends it.
std::expected<GitChangeSet, GitError> collect_git_changes(const std::filesystem::path& root,
                                                          std::string_view base);

}  // namespace kelvon::git
