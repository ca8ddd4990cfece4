// Writing the standard streams. Standard output is buffered by stdio and
// flushed once, by main, before the process ends; a failure to write it is
// the command's failure. Standard error is best effort: a failure to write
// it changes nothing.
//
// Main ignores SIGPIPE, so a closed pipe shows as an EPIPE error here
// rather than ending the process.
#pragma once

#include <expected>
#include <string_view>

#include "python/text_display.h"

namespace kelvon::cli {

// Writes all of `text` to standard output under its stream lock. Fails with
// the system's error when the stream cannot take it.
std::expected<void, python::IoError> write_stdout(std::string_view text);

// Flushes standard output. Fails with the system's error, also for an
// earlier write that failed silently inside the buffer.
std::expected<void, python::IoError> flush_stdout();

// Writes `text` to standard error and flushes it; failures are ignored.
void write_stderr(std::string_view text) noexcept;

}  // namespace kelvon::cli
