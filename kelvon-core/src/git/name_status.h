// Readers of Git's NUL-separated output for change sets. Git's output is
// outside input: every path is checked to be a plain relative path before
// it becomes a change, and malformed output is an error, never a guess.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "git/git_change.h"
#include "git/git_error.h"

namespace kelvon::git {

// One printed path: UTF-8 (else NonUtf8Output with `activity` and "path"),
// relative, no "." at its start and no ".." anywhere (else UnsafePath).
// The empty path passes.
std::expected<std::filesystem::path, GitError> parse_git_path(std::string_view bytes,
                                                              std::string_view activity);

// The records of `diff --name-status -z`, in output order. A status's
// first letter decides; R and C take a second path. MalformedNameStatus
// carries the field index of the offending record's status.
std::expected<std::vector<GitChange>, GitError> parse_name_status(std::string_view bytes);

// The pieces of `ls-files --others -z` as Added changes, in output order;
// empty pieces skipped; the first bad piece fails the whole listing.
std::expected<std::vector<GitChange>, GitError> collect_untracked_changes(std::string_view bytes);

}  // namespace kelvon::git
