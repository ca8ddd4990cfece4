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

// Path order on "/"-joined texts: "/" ends a component, so it sorts below
// every other byte.
bool path_text_less(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca == cb) continue;
    if (ca == '/') return true;
    if (cb == '/') return false;
    return ca < cb;
  }
  return a.size() < b.size();
}

// The entry's path below the root, or nothing when it is not below it.
std::optional<std::string_view> relative_to(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  if (root.ends_with('/')) return rest;
  if (!rest.starts_with('/')) return std::nullopt;
  return rest.substr(1);
}

}  // namespace

bool has_python_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "py";
}

bool walk_entry_filter(const WalkEntry& entry, std::string_view canonical_root,
                       const ExclusionMatcher& matcher) {
  if (entry.depth == 0) return true;
  if (entry.kind == WalkEntryKind::Directory &&
      std::find(SKIPPED_DIRECTORY_NAMES.begin(), SKIPPED_DIRECTORY_NAMES.end(), entry.name) !=
          SKIPPED_DIRECTORY_NAMES.end()) {
    return false;
  }
  const auto relative = relative_to(entry.path, canonical_root);
  if (!relative || relative->empty()) return false;
  return !is_excluded_path(matcher, std::filesystem::path(*relative));
}

std::expected<DiscoveredFiles, DiscoveryError> discover_python_files(
    const std::filesystem::path& root, const ExclusionMatcher& matcher) {
  using E = DiscoveryError;
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    return std::unexpected(E{E::RepositoryRootUnreadable{root, IoError::from_errno(errno)}});
  }
  if (!S_ISDIR(st.st_mode)) return std::unexpected(E{E::RepositoryRootNotDirectory{root}});
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(root.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::unexpected(E{E::RepositoryRootUnreadable{root, IoError::from_errno(errno)}});
  }
  const std::string canonical(resolved.get());

  DiscoveredFiles out;
  std::vector<std::string> files;
  auto walked = walk_directory(canonical, [&](const WalkEntry& entry) {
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
  std::sort(files.begin(), files.end(), path_text_less);
  out.files.reserve(files.size());
  for (std::string& f : files) out.files.emplace_back(std::move(f));
  return out;
}

}  // namespace kelvon::python
