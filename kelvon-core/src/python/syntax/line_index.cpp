/*
 * Maps byte offsets to 1-based lines and character columns by scanning forward from the last
 * position, so ascending queries cost one pass in total. LF, CRLF and a lone CR each end one line.
 */
#include "python/syntax/line_index.h"

#include <algorithm>
#include <cstring>

namespace kelvon::python::syntax {

LineIndex::LineIndex(std::string_view text)
    : text_(text), starts_with_bom_(text.starts_with("\xEF\xBB\xBF")) {}

void LineIndex::advance_to(size_t offset) {
  // Line state cannot be walked backward, so a query before the current line restarts the scan
  // from offset 0.
  if (offset < line_start_) {
    scanned_ = 0;
    line_ = 1;
    line_start_ = 0;
  }
  if (offset <= scanned_) return;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + scanned_;
  const char* const stop = begin + offset;
  // Nearly every file uses "\n" alone; memchr does those stretches, and
  // only a stretch holding a "\r" takes the byte loop.
  if (std::memchr(p, '\r', static_cast<size_t>(stop - p)) == nullptr) {
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p))))) {
      ++p;
      ++line_;
      line_start_ = static_cast<size_t>(p - begin);
    }
  } else {
    for (; p < stop; ++p) {
      // A "\r" followed by "\n" is not a line end itself; the "\n" is, so CRLF counts once.
      if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'))) {
        ++line_;
        line_start_ = static_cast<size_t>(p + 1 - begin);
      }
    }
  }
  scanned_ = offset;
}

SourceLocation LineIndex::location(size_t offset) {
  // Offsets past the end are clamped to the text's end.
  offset = std::min(offset, text_.size());
  advance_to(offset);
  uint64_t characters = 0;
  for (size_t i = line_start_; i < offset; ++i) {
    // Every byte that is not a continuation byte starts a character.
    characters += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
  }
  uint64_t column = characters + 1;
  if (line_start_ == 0 && starts_with_bom_ && column > 1) --column;
  return SourceLocation{line_, column};
}

size_t LineIndex::line_count() {
  advance_to(text_.size());
  return line_;
}

}  // namespace kelvon::python::syntax
