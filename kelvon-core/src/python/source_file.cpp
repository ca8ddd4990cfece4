#include "python/source_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvon::python {

std::expected<SourceFile, int> read_source_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  SourceFile out;
  if (::fstat(fd, &out.metadata) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
  }
  if (S_ISDIR(out.metadata.st_mode)) {
    ::close(fd);
    return std::unexpected(EISDIR);
  }
  // The size is a hint only: the file may change while we read it.
  size_t capacity = out.metadata.st_size > 0 ? static_cast<size_t>(out.metadata.st_size) + 1 : 4096;
  out.text.resize(capacity);
  size_t used = 0;
  for (;;) {
    if (used == out.text.size()) out.text.resize(out.text.size() * 2);
    const ssize_t n = ::read(fd, out.text.data() + used, out.text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  out.text.resize(used);
  return out;
}

std::expected<SourceFile, IoError> read_utf8_source_file(const std::filesystem::path& path) {
  auto file = read_source_file(path);
  if (!file) return std::unexpected(IoError::from_errno(file.error()));
  if (!is_valid_utf8(file->text)) return std::unexpected(IoError{std::string(INVALID_UTF8_TEXT)});
  return std::move(*file);
}

}  // namespace kelvon::python
