// Writing the standard streams. Each finished text goes straight to its
// descriptor, with no stdio buffer in between, so nothing is left to flush
// when main returns. A failure to write standard output is the command's
// failure; standard error is best effort: a failure to write it changes
// nothing.
//
// Some parents hand us a pipe they set non-blocking, and a write then
// stops with EAGAIN once the pipe is full. We wait until it drains and go
// on; the descriptor's flags are shared with the parent, so we leave them
// as they are. Main ignores SIGPIPE, so a closed pipe shows as an EPIPE
// error here rather than ending the process.
#pragma once

#include <expected>
#include <string_view>

#include "python/text_display.h"

namespace kelvon::cli {

// Writes all of `text` to standard output. Fails with the system's error
// when the descriptor cannot take it (closed, broken, full device).
std::expected<void, python::IoError> write_stdout(std::string_view text);

// Writes all of `text` to standard error; failures are ignored.
void write_stderr(std::string_view text) noexcept;

// Puts /dev/null, read-only, on each of the three standard descriptors the
// parent left closed. Otherwise the next file we open would take its
// number and receive our output; read-only, a write still fails with
// EBADF, as it would on the closed descriptor.
void occupy_closed_standard_descriptors() noexcept;

}  // namespace kelvon::cli
