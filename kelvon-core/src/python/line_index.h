// Line and column of a byte offset in a source text. Lines end at "\n",
// "\r\n" and a lone "\r", as Python's tokenizer sees them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "python/static_import.h"

namespace kelvon::python {

class LineIndex {
 public:
  // Finds the line starts of `text`, which must outlive the index.
  explicit LineIndex(std::string_view text);

  // The line and column (both from 1) of the byte at `offset`; the column
  // counts characters, and a byte-order mark opening the text is not one.
  // Offsets past the end are taken as the end.
  SourceLocation location(size_t offset) const;

  size_t line_count() const { return line_starts_.size(); }

 private:
  std::string_view text_;
  std::vector<size_t> line_starts_;
  bool starts_with_bom_ = false;
};

}  // namespace kelvon::python
