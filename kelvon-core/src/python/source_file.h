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

struct SourceFile {
  std::string text;
  struct stat metadata;  // of the opened file, links followed
};

// Opens `path` (links followed), reads its metadata and all of its bytes in
// one pass. Fails with the operating system's errno (EISDIR for a folder).
std::expected<SourceFile, int> read_source_file(const std::filesystem::path& path);

// As above, into `file`, reusing its text's storage: a scan reads thousands
// of files, and fresh buffers each cost their pages again.
std::expected<void, int> read_source_file(const std::filesystem::path& path, SourceFile& file);

// As read_source_file, and fails with INVALID_UTF8_TEXT when the bytes are
// not valid UTF-8.
std::expected<SourceFile, IoError> read_utf8_source_file(const std::filesystem::path& path);
std::expected<void, IoError> read_utf8_source_file(const std::filesystem::path& path,
                                                   SourceFile& file);

}  // namespace kelvon::python
