#include "python/syntax/line_index.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvon::python::syntax {
namespace {

struct LocationCase {
  std::string text;
  size_t offset;
  SourceLocation want;
};

TEST(LineIndex, LineBreaksAndCharacterColumns) {
  const LocationCase cases[] = {
      {"", 0, {1, 1}},
      {"ab\ncd", 4, {2, 2}},
      {"ab\r\ncd", 4, {2, 1}},  // "\r\n" is one break
      {"ab\rcd", 3, {2, 1}},
      {"a\r\r\nb\n\nc", 7, {5, 1}},
      {"a\n", 2, {2, 1}},
      {"\tx", 1, {1, 2}},                        // a tab is one column
      {"\xC3\xA9 = 1; import os", 15, {1, 15}},  // é is two bytes, one column
      {"\xF0\x9F\x98\x80x", 4, {1, 2}},
      {"a\n\xE2\x82\xAC\xE2\x82\xACz", 8, {2, 3}},
      {"abc", 99, {1, 4}},  // past the end clamps to the end
  };
  for (const auto& c : cases) {
    LineIndex index(c.text);
    EXPECT_EQ(index.location(c.offset), c.want) << "text '" << c.text << "' offset " << c.offset;
  }
}

TEST(LineIndex, LeadingByteOrderMarkIsNotAColumn) {
  const std::string text = "\xEF\xBB\xBFimport os\nimport sys\n";
  LineIndex index(text);
  EXPECT_EQ(index.location(0), (SourceLocation{1, 1}));
  EXPECT_EQ(index.location(3), (SourceLocation{1, 1}));
  EXPECT_EQ(index.location(10), (SourceLocation{1, 8}));
  EXPECT_EQ(index.location(20), (SourceLocation{2, 8}));
  // Only a mark that opens the text is discounted.
  LineIndex later("x\n\xEF\xBB\xBFy");
  EXPECT_EQ(later.location(5), (SourceLocation{2, 2}));
}

TEST(LineIndex, MixedLineEndsGiveTheSameLinesAsNewlines) {
  const std::string lf = "a\nbb\n\nccc\nd";
  std::string crlf, cr;
  for (char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    cr += ch == '\n' ? '\r' : ch;
  }
  LineIndex a(lf), b(crlf), c(cr);
  ASSERT_EQ(a.line_count(), b.line_count());
  ASSERT_EQ(a.line_count(), c.line_count());
  // The 'c' of "ccc" and the final 'd'.
  EXPECT_EQ(a.location(lf.find('c') + 1), b.location(crlf.find('c') + 1));
  EXPECT_EQ(a.location(lf.find('d')), c.location(cr.find('d')));
  EXPECT_EQ(a.location(lf.find('d')), (SourceLocation{5, 1}));
}

// One index answers offsets in any order as a fresh index would, whether
// the cursor moves on, stays on a line or goes back.
TEST(LineIndex, AnyOrderOfOffsetsGivesFreshAnswers) {
  const std::string text = "ab\r\ncd\ref\n\ngh\r\n\xC3\xA9x\n";
  const size_t order[] = {5, 5, 6, 2, 3, 4, 12, 0, 17, 9, 8, 99, 1, 14, 13};
  LineIndex reused(text);
  for (const size_t offset : order) {
    LineIndex fresh(text);
    EXPECT_EQ(reused.location(offset), fresh.location(offset)) << "offset " << offset;
  }
  EXPECT_EQ(LineIndex(text).location(16), (SourceLocation{6, 2}));
  EXPECT_EQ(reused.line_count(), 7u);
}

}  // namespace
}  // namespace kelvon::python::syntax
