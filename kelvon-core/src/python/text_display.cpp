/*
 * Turns arbitrary bytes into text for messages. utf8_sequence_length measures one well-formed
 * UTF-8 sequence at a time, and utf8_lossy and quoted_escaped both walk their input with it,
 * handling each maximal invalid subpart as a unit. Validation of a whole buffer is left to
 * simdjson.
 */
#include "python/text_display.h"

#include <cstdint>
#include <cstdio>

#include <simdjson.h>

namespace kelvon::python {

size_t utf8_sequence_length(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // lo and hi bound only the second byte: E0 needs A0..BF against overlong forms, ED 80..9F
  // excludes surrogates, F0 90..BF rejects overlong forms, and F4 80..8F stops at U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80..C1 and F5..FF never start a sequence, so bad stays 1.
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of input leaves bad covering the bytes accepted so far.
    if (i + k >= s.size()) return 0;
    const uint8_t x = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    // bad counts the lead byte and each accepted continuation. For E2 82 41, bad ends at 2, so one
    // U+FFFD replaces E2 82 and 'A' is kept.
    bad = k + 1;
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    const size_t n = utf8_sequence_length(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop always advances.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(WHITE_SPACE);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(WHITE_SPACE);
  return text.substr(first, last - first + 1);
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string quoted_escaped(std::string_view bytes) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    const size_t n = utf8_sequence_length(bytes, i, bad);
    if (n == 0) {
      for (size_t k = 0; k < bad; ++k) {
        // Each byte of the invalid subpart is escaped separately; a lone C3 becomes \xC3.
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(bytes[i + k])));
        out += buf;
      }
      i += bad;
      continue;
    }
    const char c = bytes[i];
    if (n == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
          } else {
            out += c;
          }
      }
    } else {
      out.append(bytes.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace kelvon::python
