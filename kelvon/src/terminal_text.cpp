#include "terminal_text.h"

#include <cstddef>
#include <cstdint>

#include "python/text_display.h"

namespace kelvon::cli {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Printable ASCII, the one range copied without a closer look. One
// unsigned comparison covers both ends.
bool plain(uint8_t c) { return static_cast<uint8_t>(c - 0x20) < 0x5F; }

void put_escape(std::string& out, uint32_t code_point) {
  constexpr char HEX[] = "0123456789abcdef";
  const char escape[] = {'\\', 'x', HEX[code_point >> 4], HEX[code_point & 0xF]};
  out.append(escape, sizeof escape);
}

}  // namespace

void append_terminal_text(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Reports are mostly plain paths: copy the longest plain run at once.
    std::size_t run = i;
    while (run < text.size() && plain(static_cast<uint8_t>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;

    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      put_escape(out, c);
      ++i;
      continue;
    }
    std::size_t bad = 1;
    const std::size_t length = python::utf8_sequence_length(text, i, bad);
    if (length == 0) {
      out += REPLACEMENT;
      i += bad;
    } else if (c == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
      put_escape(out, static_cast<uint8_t>(text[i + 1]));
      i += length;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
}

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_terminal_text(out, text);
  return out;
}

}  // namespace kelvon::cli
