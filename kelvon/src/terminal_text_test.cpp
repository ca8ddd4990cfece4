#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvon::cli {
namespace {

using namespace std::string_literals;

TEST(TerminalText, ControlsEscapedAndEverythingElseKept) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"pkg/mod.py", "pkg/mod.py"},
      {" ~!\"#\\x1b{}", " ~!\"#\\x1b{}"},  // a backslash of the name is its own
      {"a\x1b[31mRED.py", "a\\x1b[31mRED.py"},
      {"\0\x01\x1f"s, "\\x00\\x01\\x1f"},
      {"t\tab\nline\rret", "t\\x09ab\\x0aline\\x0dret"},
      {"del\x7f", "del\\x7f"},
      // C1 controls arrive encoded in UTF-8 and leave as their code point.
      {"\xc2\x80|\xc2\x85|\xc2\x9b|\xc2\x9f", "\\x80|\\x85|\\x9b|\\x9f"},
      // The neighbours of the C1 block are printable.
      {"\xc2\xa0\xc2\xbf\xc3\x80", "\xc2\xa0\xc2\xbf\xc3\x80"},
      {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80.py",
       "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80.py"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},
      // Invalid UTF-8: one U+FFFD per maximal invalid subpart, so a raw
      // 0x80-0x9F byte never passes.
      {"a\x85z", "a\xef\xbf\xbdz"},
      {"\x9b[2J", "\xef\xbf\xbd[2J"},
      {"end\xc2", "end\xef\xbf\xbd"},
      {"\xc2\x1b", "\xef\xbf\xbd\\x1b"},
      {"\xe6\x97/", "\xef\xbf\xbd/"},
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal_text(c.text), c.shown) << ::testing::PrintToString(c.text);
  }
}

TEST(TerminalText, AppendsAfterWhatIsThere) {
  std::string out = "error: \x1b";
  append_terminal_text(out, "a\x1b");
  EXPECT_EQ(out,
            "error: \x1b"
            "a\\x1b");
}

}  // namespace
}  // namespace kelvon::cli
