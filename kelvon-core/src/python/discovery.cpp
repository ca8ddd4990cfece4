/*
 * Finds a repository's .py files: the root is checked with stat, made canonical with realpath,
 * then walked with walk_directory, whose callback runs walk_entry_filter on each entry, counts
 * what it keeps and collects the relative paths of kept regular .py files. The texts are sorted
 * with precedes_in_path_order only after the walk, because the walker yields entries in directory
 * listing order.
 */
#include "python/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kelvon::python {
namespace {


// The entry's path below the root, or nothing when it is not below it.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view root) {
  // With root "/r", "/r/a/b.py" gives "a/b.py", "/rx/a.py" gives nothing because the rest "x/a.py"
  // does not start with "/", and "/r" itself gives nothing; a root ending in "/", such as "/",
  // needs no separator stripped.
  if (!path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  if (root.ends_with('/')) return rest;
  if (!rest.starts_with('/')) return std::nullopt;
  return rest.substr(1);
}

}  // namespace

bool precedes_in_path_order(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;
    // At the first differing byte "/" wins: "a/b.py" precedes "a-b.py" at index 1 even though "-"
    // is a lower byte than "/"; with no difference the shorter text, a prefix of the other, comes
    // first.
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool has_python_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // The last dot decides, so "a.b.py" counts; a dot at index 0 gives no extension, and the
  // comparison is case sensitive, so "x.PY" does not count.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "py";
}

bool walk_entry_filter(const WalkEntry& entry, std::string_view canonical_root,
                       const ExclusionMatcher& matcher) {
  // The root is kept whatever its name, so a root named like a skipped folder is still walked.
  if (entry.depth == 0) return true;
  if (entry.kind == WalkEntryKind::Directory &&
      std::find(SKIPPED_DIRECTORY_NAMES.begin(), SKIPPED_DIRECTORY_NAMES.end(), entry.name) !=
          SKIPPED_DIRECTORY_NAMES.end()) {
    return false;
  }
  const auto relative = relative_to(entry.path, canonical_root);
  // Dropping an absent or empty relative path here lets the collector in discover_python_files
  // dereference relative_to unchecked for every kept entry.
  if (!relative || relative->empty()) return false;
  // The walk gives normal names joined by "/", so the leading parts that
  // is_excluded_path tests are the prefixes that end before a "/"; testing
  // them in place spares a path and its component texts for every entry.
  std::string lossy;
  std::string_view text = *relative;
  if (!is_valid_utf8(text)) {
    lossy = utf8_lossy(text);
    text = lossy;
  }
  // For "a/b/c.py" the matcher sees "a", then "a/b", then the whole text; a match on any leading
  // folder drops the entry.
  for (size_t slash = text.find('/'); slash != std::string_view::npos;
       slash = text.find('/', slash + 1)) {
    if (matcher.matches(text.substr(0, slash))) return false;
  }
  return !matcher.matches(text);
}

std::expected<DiscoveredFiles, DiscoveryError> discover_python_files(
    const std::filesystem::path& root, const ExclusionMatcher& matcher) {
  using E = DiscoveryError;
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    return std::unexpected(E{E::RepositoryRootUnreadable{root, IoError::from_errno(errno)}});
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(E{E::RepositoryRootNotDirectory{root}});
  // stat above follows links, so a root that links to a directory passes; realpath then gives the
  // canonical text that every walked path starts with and is made relative to.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(root.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::unexpected(E{E::RepositoryRootUnreadable{root, IoError::from_errno(errno)}});
  }
  const std::string canonical(resolved.get());

  DiscoveredFiles out;
  std::vector<std::string> files;
  auto walked = walk_directory(canonical, [&](const WalkEntry& entry) {
    // Tested before the filter, so a .git entry that the filter drops still marks a nested work
    // tree; a .git directly in the root (depth 1) does not.
    if (entry.depth > 1 && entry.name == ".git") out.nested_git_entry = true;
    if (!walk_entry_filter(entry, canonical, matcher)) return false;
    ++out.entries_visited;
    if (entry.kind == WalkEntryKind::Directory) ++out.directories_visited;
    if (entry.kind == WalkEntryKind::RegularFile && has_python_extension(entry.name)) {
      files.emplace_back(*relative_to(entry.path, canonical));
    }
    return true;
  });
  if (!walked) {
    return std::unexpected(E{E::WalkFailed{canonical, std::move(walked.error())}});
  }
  // The walk's listing order is arbitrary, so the result order comes from this sort alone.
  std::sort(files.begin(), files.end(), precedes_in_path_order);
  out.files.reserve(files.size());
  for (std::string& f : files) out.files.emplace_back(std::move(f));
  return out;
}

}  // namespace kelvon::python
