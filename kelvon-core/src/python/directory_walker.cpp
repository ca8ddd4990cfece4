#include "python/directory_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "python/text_display.h"
#include "python/text_format.h"

namespace kelvon::python {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Frame {
  DirHandle dir;
  size_t path_size;  // the length of this directory's path in the shared buffer
  size_t depth;
};

std::string failure(std::string_view what, std::string_view path, int error) {
  return format_text("cannot {} `{}`: {}", what, display_path(std::string(path)),
                     IoError::from_errno(error).text);
}

WalkEntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return WalkEntryKind::Directory;
  if (S_ISREG(mode)) return WalkEntryKind::RegularFile;
  if (S_ISLNK(mode)) return WalkEntryKind::Symlink;
  return WalkEntryKind::Other;
}

}  // namespace

std::expected<void, std::string> walk_directory(const std::string& root,
                                                const std::function<bool(const WalkEntry&)>& keep) {
  if (!keep(WalkEntry{root, root, 0, WalkEntryKind::Directory})) return {};
  const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirHandle root_dir(root_fd < 0 ? nullptr : fdopendir(root_fd));
  if (!root_dir) {
    const int error = errno;
    if (root_fd >= 0) close(root_fd);
    return std::unexpected(failure("open directory", root, error));
  }
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(root_dir), root.size(), 0});
  std::string path = root;
  // "/" as the root must not give "//x".
  const bool root_has_slash = !root.empty() && root.back() == '/';

  while (!stack.empty()) {
    DIR* dir = stack.back().dir.get();
    const size_t parent_size = stack.back().path_size;
    const size_t depth = stack.back().depth + 1;
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        return std::unexpected(
            failure("read directory", std::string_view(path).substr(0, parent_size), errno));
      }
      stack.pop_back();
      continue;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;

    path.resize(parent_size);
    if (!(parent_size == root.size() && root_has_slash)) path += '/';
    const size_t name_at = path.size();
    path += name;

    WalkEntryKind kind = WalkEntryKind::Other;
    switch (e->d_type) {
      case DT_DIR:
        kind = WalkEntryKind::Directory;
        break;
      case DT_REG:
        kind = WalkEntryKind::RegularFile;
        break;
      case DT_LNK:
        kind = WalkEntryKind::Symlink;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not fill in the type.
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          return std::unexpected(failure("read metadata of", path, errno));
        }
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }

    const WalkEntry entry{path, std::string_view(path).substr(name_at), depth, kind};
    if (!keep(entry) || kind != WalkEntryKind::Directory) continue;

    // O_NOFOLLOW: an entry swapped for a link since it was listed fails
    // rather than being followed.
    const int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DirHandle child(fd < 0 ? nullptr : fdopendir(fd));
    if (!child) {
      const int error = errno;
      if (fd >= 0) close(fd);
      return std::unexpected(failure("open directory", path, error));
    }
    stack.push_back(Frame{std::move(child), path.size(), depth});
  }
  return {};
}

}  // namespace kelvon::python
