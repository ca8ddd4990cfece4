// A recursive directory walk that never follows symbolic links: a link is
// an entry of its own and is never entered. Directories are opened relative
// to their parent's descriptor, so depth is bounded by open descriptors
// (one per level), not by the length of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kelvon::python {

// What an entry is in itself, links not followed.
enum class WalkEntryKind : uint8_t { Directory, RegularFile, Symlink, Other };

struct WalkEntry {
  std::string_view path;  // the root's path joined with the entry's names by "/"
  std::string_view name;  // the last component (the root's own path for the root)
  size_t depth;           // 0 for the root
  WalkEntryKind kind;
};

// Walks the directory `root` depth first, in the order the directories list
// their entries, calling `keep` once for the root and for every entry below
// it; a directory for which `keep` returns false is not entered. Returns the
// walker's error text on the first directory that cannot be opened or read;
// nothing is skipped on error.
std::expected<void, std::string> walk_directory(const std::string& root,
                                                const std::function<bool(const WalkEntry&)>& keep);

}  // namespace kelvon::python
