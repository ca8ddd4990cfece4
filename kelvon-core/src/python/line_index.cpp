#include "python/line_index.h"

#include <algorithm>
#include <cstring>

namespace kelvon::python {

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_with_bom_ = text.starts_with("\xEF\xBB\xBF");
  line_starts_.push_back(0);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  if (text.empty()) return;
  // Nearly every file uses "\n" alone; for those memchr does the whole
  // scan, and only files holding a "\r" take the byte loop.
  if (std::memchr(begin, '\r', text.size()) == nullptr) {
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', end - p)));) {
      ++p;
      line_starts_.push_back(static_cast<size_t>(p - begin));
    }
    return;
  }
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] != '\n'))) {
      line_starts_.push_back(static_cast<size_t>(p + 1 - begin));
    }
  }
}

SourceLocation LineIndex::location(size_t offset) const {
  offset = std::min(offset, text_.size());
  // The last line start at or before the offset.
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) - 1;
  const size_t line_start = *it;
  uint64_t characters = 0;
  for (size_t i = line_start; i < offset; ++i) {
    characters += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
  }
  uint64_t column = characters + 1;
  if (line_start == 0 && starts_with_bom_ && column > 1) --column;
  return SourceLocation{static_cast<uint64_t>(it - line_starts_.begin()) + 1, column};
}

}  // namespace kelvon::python
