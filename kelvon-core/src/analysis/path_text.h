// The repository-relative path text: a path's component texts joined by a
// single "/". It is the key of every stored record and the form of every
// path in the output. These operations never touch the file system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvon::analysis {

// The component texts of a path as Linux parses it: repeated separators
// collapse, "." inside the path is dropped, a trailing separator adds
// nothing, a root becomes "/" ... each normal name with invalid UTF-8
// replaced by U+FFFD.
std::vector<std::string> path_text_components(const std::filesystem::path& path);

// path_text_components joined with "/"; the empty path gives "".
std::string portable_path_text(const std::filesystem::path& path);

// Each non-empty "/"-separated piece of `text` appended as one component.
std::filesystem::path path_from_slash_text(std::string_view text);

// Byte order of the two portable texts (a.py before a/b.py).
int compare_portable_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// Borrowed paths hashed and compared as paths, component by component: the
// keys of sets and maps that point into a result instead of copying it.
struct BorrowedPathHash {
  std::size_t operator()(const std::filesystem::path* p) const {
    return std::filesystem::hash_value(*p);
  }
};
struct BorrowedPathEqual {
  bool operator()(const std::filesystem::path* a, const std::filesystem::path* b) const {
    return *a == *b;
  }
};

}  // namespace kelvon::analysis
