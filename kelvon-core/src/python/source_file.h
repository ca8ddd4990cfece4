// Whole-file reads of repository sources and configuration.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "python/text_display.h"

namespace kelvon::python {

// The I/O error text of content that is not valid UTF-8.
inline constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

// The I/O error text of a path that names something other than a regular
// file or a folder: a FIFO, a device, a socket.
inline constexpr std::string_view NOT_REGULAR_FILE_TEXT = "not a regular file";

struct SourceFile {
  std::string text;
  struct stat metadata;  // of the opened file, links followed
};

// Why a whole-file read failed.
struct SourceReadError {
  int error = 0;             // the operating system's errno (EISDIR for a folder)
  bool not_regular = false;  // set, with no errno, for a FIFO, a device or a socket

  IoError io_error() const;
  friend bool operator==(const SourceReadError&, const SourceReadError&) = default;
};

// Opens `path` (links followed), reads its metadata and all of its bytes in
// one pass. Fails without reading, and without waiting, when `path` is not a
// regular file.
std::expected<SourceFile, SourceReadError> read_source_file(const std::filesystem::path& path);

// As above, into `file`, reusing its text's storage: a scan reads thousands
// of files, and fresh buffers each cost their pages again.
std::expected<void, SourceReadError> read_source_file(const std::filesystem::path& path,
                                                      SourceFile& file);

// As read_source_file, and fails with INVALID_UTF8_TEXT when the bytes are
// not valid UTF-8.
std::expected<SourceFile, IoError> read_utf8_source_file(const std::filesystem::path& path);
std::expected<void, IoError> read_utf8_source_file(const std::filesystem::path& path,
                                                   SourceFile& file);

}  // namespace kelvon::python
