#include "python/directory_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "python/text_display.h"
#include "python/text_format.h"

namespace kelvon::python {
namespace {

// Directories are listed with getdents64 on descriptors we open ourselves:
// a DIR stream costs three more system calls per directory, which was a
// third of the walk of a large tree.
constexpr size_t kListingBuffer = 32 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Frame {
  Descriptor fd;
  size_t path_size;  // the length of this directory's path in the shared buffer
  size_t depth;
  std::unique_ptr<char[]> buffer;
  size_t filled = 0;  // bytes of records in the buffer
  size_t next = 0;    // offset of the next record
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

Frame make_frame(int fd, size_t path_size, size_t depth) {
  return Frame{Descriptor(fd), path_size, depth, std::make_unique<char[]>(kListingBuffer)};
}

}  // namespace

std::expected<void, std::string> walk_directory(const std::string& root,
                                                const std::function<bool(const WalkEntry&)>& keep) {
  if (!keep(WalkEntry{root, root, 0, WalkEntryKind::Directory})) return {};
  const int root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::unexpected(failure("open directory", root, errno));
  std::vector<Frame> stack;
  stack.push_back(make_frame(root_fd, root.size(), 0));
  std::string path = root;
  // "/" as the root must not give "//x".
  const bool root_has_slash = !root.empty() && root.back() == '/';

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next >= frame.filled) {
      const ssize_t n = getdents64(frame.fd.get(), frame.buffer.get(), kListingBuffer);
      if (n < 0) {
        return std::unexpected(
            failure("read directory", std::string_view(path).substr(0, frame.path_size), errno));
      }
      if (n == 0) {
        stack.pop_back();
        continue;
      }
      frame.filled = static_cast<size_t>(n);
      frame.next = 0;
    }
    const auto* e = reinterpret_cast<const dirent64*>(frame.buffer.get() + frame.next);
    frame.next += e->d_reclen;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    const int dir_fd = frame.fd.get();
    const size_t depth = frame.depth + 1;

    path.resize(frame.path_size);
    if (!(frame.path_size == root.size() && root_has_slash)) path += '/';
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
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
    const int fd = openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure("open directory", path, errno));
    stack.push_back(make_frame(fd, path.size(), depth));  // `frame` and `e` end here
  }
  return {};
}

}  // namespace kelvon::python
