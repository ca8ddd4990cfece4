#include "standard_streams.h"

#include <cerrno>
#include <cstdio>

namespace kelvon::cli {
namespace {

python::IoError last_error() { return python::IoError::from_errno(errno != 0 ? errno : EIO); }

}  // namespace

std::expected<void, python::IoError> write_stdout(std::string_view text) {
  if (text.empty()) return {};
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, python::IoError> flush_stdout() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return std::unexpected(last_error());
  return {};
}

void write_stderr(std::string_view text) noexcept {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelvon::cli
