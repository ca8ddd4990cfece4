#include "python/source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvon::python {

namespace {

// Grows `text` to `size` bytes without clearing them: read() fills them.
void grow_uninitialized(std::string& text, size_t size) {
  text.resize_and_overwrite(size, [](char*, size_t n) { return n; });
}

}  // namespace

IoError SourceReadError::io_error() const {
  if (not_regular) return IoError{std::string(NOT_REGULAR_FILE_TEXT)};
  return IoError::from_errno(error);
}

std::expected<void, SourceReadError> read_source_file(const std::filesystem::path& path,
                                                      SourceFile& file) {
  file.text.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer. A regular file ignores it; nothing else gets as far as a read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SourceReadError{errno});
  const auto fail = [fd](SourceReadError error) {
    ::close(fd);
    return std::unexpected(error);
  };
  if (::fstat(fd, &file.metadata) != 0) return fail({errno});
  if (S_ISDIR(file.metadata.st_mode)) return fail({EISDIR});
  if (!S_ISREG(file.metadata.st_mode)) return fail({.not_regular = true});
  // The size is a hint only: the file may change while we read it.
  const size_t hint =
      file.metadata.st_size > 0 ? static_cast<size_t>(file.metadata.st_size) + 1 : 4096;
  grow_uninitialized(file.text, hint);
  size_t used = 0;
  for (;;) {
    if (used == file.text.size()) grow_uninitialized(file.text, file.text.size() * 2);
    const ssize_t n = ::read(fd, file.text.data() + used, file.text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      file.text.clear();
      return fail({error});
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  file.text.resize(used);
  return {};
}

std::expected<SourceFile, SourceReadError> read_source_file(const std::filesystem::path& path) {
  SourceFile file;
  if (auto read = read_source_file(path, file); !read) return std::unexpected(read.error());
  return file;
}

std::expected<void, IoError> read_utf8_source_file(const std::filesystem::path& path,
                                                   SourceFile& file) {
  auto read = read_source_file(path, file);
  if (!read) return std::unexpected(read.error().io_error());
  if (!is_valid_utf8(file.text)) return std::unexpected(IoError{std::string(INVALID_UTF8_TEXT)});
  return {};
}

std::expected<SourceFile, IoError> read_utf8_source_file(const std::filesystem::path& path) {
  SourceFile file;
  if (auto read = read_utf8_source_file(path, file); !read) return std::unexpected(read.error());
  return file;
}

}  // namespace kelvon::python
