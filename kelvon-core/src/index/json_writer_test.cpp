/*
 * Pins the exact output of the JSON helpers and writer: which bytes are escaped, how invalid UTF-8
 * is replaced, decimal text at the 64- and 128-bit limits, and the full compact and pretty text of
 * one sample document. The sample holds a number, an empty array, an empty object, and an array
 * that mixes a string with a nested object holding a boolean and a null. It exercises commas,
 * indentation and empty containers at more than one depth.
 */
#include "index/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvon::index {
namespace {

// Each call starts from an empty string, so a result holds only the quoted text.
std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonString, EscapesExactlyQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f/", "\"\x7f/\""},  // DEL and the slash stay as they are
      {"caf\xc3\xa9 \xf0\x9f\x90\x8d", "\"caf\xc3\xa9 \xf0\x9f\x90\x8d\""},  // UTF-8 as is
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

// Each rejected byte is replaced on its own, so the number of replacement characters equals the
// number of bytes in the bad sequence.
TEST(JsonString, InvalidUtf8BecomesReplacementCharacter) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xc3", "\"\xef\xbf\xbd\""},                                  // truncated sequence
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.json;
}

TEST(Decimal, WritesEveryDigitOfWideValues) {
  const auto text = [](unsigned __int128 value) {
    std::string out;
    append_decimal(out, value);
    return out;
  };
  EXPECT_EQ(text(0), "0");
  // One past UINT64_MAX needs the 128-bit overload to carry the digit over.
  EXPECT_EQ(text(static_cast<unsigned __int128>(UINT64_MAX) + 1), "18446744073709551616");
  // All bits set, which gives the full 39 digits.
  EXPECT_EQ(text(~static_cast<unsigned __int128>(0)), "340282366920938463463374607431768211455");
  std::string out;
  append_decimal(out, uint64_t{UINT64_MAX});
  EXPECT_EQ(out, "18446744073709551615");
}

// Written through one call sequence that both style tests share, so the two expected texts differ
// only in layout.
void write_sample(JsonWriter& writer) {
  writer.begin_object();
  writer.key("schema_version");
  writer.number(uint32_t{1});
  writer.key("empty_list");
  writer.begin_array();
  writer.end_array();
  writer.key("empty_object");
  writer.begin_object();
  writer.end_object();
  writer.key("items");
  writer.begin_array();
  writer.string("a");
  writer.begin_object();
  writer.key("flag");
  writer.boolean(true);
  writer.key("focus");
  writer.optional_string(std::nullopt);
  writer.end_object();
  writer.end_array();
  writer.end_object();
}

TEST(JsonWriter, CompactFormHasNoWhitespace) {
  JsonWriter writer;
  write_sample(writer);
  EXPECT_EQ(
      writer.text(),
      R"({"schema_version":1,"empty_list":[],"empty_object":{},"items":["a",{"flag":true,"focus":null}]})");
}

// In pretty style the empty containers stay on their key's line, while "items" opens onto new
// lines, and its inner object goes one level deeper.
TEST(JsonWriter, PrettyFormIndentsTwoSpacesAndKeepsEmptyContainersOnOneLine) {
  JsonWriter writer(JsonWriter::Style::Pretty);
  write_sample(writer);
  EXPECT_EQ(writer.take(), R"({
  "schema_version": 1,
  "empty_list": [],
  "empty_object": {},
  "items": [
    "a",
    {
      "flag": true,
      "focus": null
    }
  ]
})");
  // take leaves the writer empty, so text() afterwards is "".
  EXPECT_EQ(writer.text(), "");
}

}  // namespace
}  // namespace kelvon::index
