// Line and column of a byte offset in a source text. Lines end at "\n",
// "\r\n" and a lone "\r", as Python's tokenizer sees them.
#pragma once

#include <cstddef>
#include <string_view>

#include "python/static_import.h"

namespace kelvon::python::syntax {

// Finds line breaks only as far as the offsets asked for, moving forward
// from the last answer: imports sit near the top of most files, so most of
// a file is never scanned. An offset before the last answer's line starts
// over from the beginning.
class LineIndex {
 public:
  // `text` must outlive the index.
  explicit LineIndex(std::string_view text);

  // The line and column (both from 1) of the byte at `offset`; the column
  // counts characters, and a byte-order mark opening the text is not one.
  // Offsets past the end are taken as the end.
  SourceLocation location(size_t offset);

  // The number of lines of the whole text.
  size_t line_count();

 private:
  // Moves the cursor to `offset`, counting the breaks passed.
  void advance_to(size_t offset);

  std::string_view text_;
  bool starts_with_bom_ = false;
  size_t scanned_ = 0;     // breaks before this offset are counted
  size_t line_ = 1;        // the line holding offset scanned_
  size_t line_start_ = 0;  // where that line starts
};

}  // namespace kelvon::python::syntax
