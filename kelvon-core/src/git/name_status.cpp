/*
 * Parses NUL-separated Git listings into GitChange lists: name-status records (a status field,
 * then one path, or two for R and C) and untracked paths. Every path goes through parse_git_path,
 * so any non-UTF-8 byte or unsafe path fails the whole parse instead of being skipped.
 */
#include "git/name_status.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/source_roots.h"
#include "python/text_display.h"

namespace kelvon::git {
namespace {

constexpr std::string_view CHANGED_FILES = "reading changed files";
constexpr std::string_view UNTRACKED_FILES = "reading untracked files";

GitError non_utf8(std::string_view activity, std::string_view what) {
  return GitError{GitError::NonUtf8Output{std::string(activity), std::string(what)}};
}

GitError malformed(uint64_t field) { return GitError{GitError::MalformedNameStatus{field}}; }

// The bytes up to the next NUL from `position`, and whether a NUL ended
// them; `position` moves past that NUL.
struct Field {
  std::string_view bytes;
  bool terminated = false;
};

// With input "M\0a.py" and position 0, this returns "M" terminated and sets position to 2; the
// next call returns "a.py" unterminated and sets position to 6, the end.
Field next_field(std::string_view input, std::size_t& position) {
  const std::size_t end = input.find('\0', position);
  if (end == std::string_view::npos) {
    Field field{input.substr(position), false};
    position = input.size();
    return field;
  }
  Field field{input.substr(position, end - position), true};
  position = end + 1;
  return field;
}

}  // namespace

std::expected<std::filesystem::path, GitError> parse_git_path(std::string_view bytes,
                                                              std::string_view activity) {
  if (!python::is_valid_utf8(bytes)) return std::unexpected(non_utf8(activity, "path"));
  std::filesystem::path path{std::string(bytes)};
  // Components as paths are compared here: a leading "/" or "." is one
  // component, "." elsewhere and empty pieces are none.
  const std::vector<std::string_view> components = python::path_components(path);
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    // So "a/../b.py", "/x.py" and "./x.py" are refused, while "a/./b.py" passes because its "." is
    // not a component.
    if (component == ".." || (i == 0 && (component == "/" || component == "."))) {
      return std::unexpected(GitError{GitError::UnsafePath{path}});
    }
  }
  return path;
}

std::expected<std::vector<GitChange>, GitError> parse_name_status(std::string_view bytes) {
  std::vector<GitChange> changes;
  // This counts the fields consumed by earlier records, so a malformed error names the status
  // field of the record being read; for example, after "A", "x" it is 2.
  uint64_t field_index = 0;
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Field status = next_field(bytes, position);
    // Two NULs in a row give an empty status, which ends the listing and keeps the changes read so
    // far.
    if (status.bytes.empty()) break;
    if (!python::is_valid_utf8(status.bytes)) {
      return std::unexpected(non_utf8(CHANGED_FILES, "status"));
    }
    // A status with no NUL after it has no path to follow.
    if (!status.terminated) return std::unexpected(malformed(field_index));
    const Field first = next_field(bytes, position);
    auto first_path = parse_git_path(first.bytes, CHANGED_FILES);
    if (!first_path) return std::unexpected(std::move(first_path.error()));
    Field last = first;
    // Only the first byte decides the kind, so a scored status such as "R087" is read as R.
    switch (status.bytes.front()) {
      case 'A':
        changes.push_back(GitChange{std::move(*first_path), std::nullopt, GitChangeKind::Added});
        field_index += 2;
        break;
      case 'B':
      case 'M':
      case 'T':
      case 'U':
      case 'X':
        changes.push_back(GitChange{std::move(*first_path), std::nullopt, GitChangeKind::Modified});
        field_index += 2;
        break;
      case 'D':
        changes.push_back(GitChange{std::move(*first_path), std::nullopt, GitChangeKind::Deleted});
        field_index += 2;
        break;
      case 'R':
      case 'C': {
        // Without a NUL after the source there is no destination field to read.
        if (!first.terminated) return std::unexpected(malformed(field_index));
        last = next_field(bytes, position);
        auto second_path = parse_git_path(last.bytes, CHANGED_FILES);
        if (!second_path) return std::unexpected(std::move(second_path.error()));
        if (status.bytes.front() == 'R') {
          changes.push_back(
              GitChange{std::move(*second_path), std::move(*first_path), GitChangeKind::Renamed});
        } else {
          // A copy leaves its source in place: only the destination is new.
          changes.push_back(GitChange{std::move(*second_path), std::nullopt, GitChangeKind::Added});
        }
        field_index += 3;
        break;
      }
      default:
        return std::unexpected(malformed(field_index));
    }
    // A last path with no NUL after it was the end of the input.
    if (!last.terminated) break;
  }
  return changes;
}

std::expected<std::vector<GitChange>, GitError> collect_untracked_changes(std::string_view bytes) {
  std::vector<GitChange> changes;
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Field piece = next_field(bytes, position);
    // Empty pieces, as between doubled NULs, are skipped instead of being rejected, and every
    // other piece becomes an Added change.
    if (piece.bytes.empty()) continue;
    auto path = parse_git_path(piece.bytes, UNTRACKED_FILES);
    if (!path) return std::unexpected(std::move(path.error()));
    changes.push_back(GitChange{std::move(*path), std::nullopt, GitChangeKind::Added});
  }
  return changes;
}

}  // namespace kelvon::git
