// Display forms shared by every error message of the core.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvon::python {

// Returns `bytes` with every invalid UTF-8 sequence replaced by U+FFFD
// (maximal subparts, one replacement each, as Unicode recommends).
std::string utf8_lossy(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at `bytes[i]` (1 for
// ASCII), or 0 when there is none; `bad` then holds the length of the
// maximal invalid subpart there, which one U+FFFD replaces.
size_t utf8_sequence_length(std::string_view bytes, size_t i, size_t& bad);

// Returns whether `bytes` is entirely valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `text` without leading and trailing ASCII white space.
std::string_view trim_white_space(std::string_view text);

// The native display of a path: its bytes as Linux spells them, invalid
// UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The quoted, escaped form of a text that may hold invalid UTF-8:
// "caf\xE9", with \", \\, \n, \r, \t, \0 and \u{..} for other controls.
std::string quoted_escaped(std::string_view bytes);

// An operating-system I/O failure, shown by its own text.
struct IoError {
  std::string text;

  static IoError from_code(std::error_code code) { return IoError{code.message()}; }
  static IoError from_errno(int error) {
    return from_code(std::error_code(error, std::generic_category()));
  }
  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace kelvon::python
