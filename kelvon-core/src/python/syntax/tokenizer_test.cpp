/*
 * Tests the tokenizer only through next(), driving a fresh Tokenizer over each whole source until
 * EndOfFile or the first error. Each source is checked in one of three ways: a one-line rendering
 * of the stream from describe(), the first error message from first_error(), or raw Token offsets
 * and kinds from all_tokens(). Table-driven tests pass lists of Case pairs through
 * expect_described() and expect_errors(), which print the failing source next to each mismatch.
 * The cases cover layout tokens, line ends, numbers, string and f-string bodies, escapes,
 * operators, invalid characters, nesting limits and error ranges.
 */
#include "python/syntax/tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kelvon::python::syntax {
namespace {

// The token stream as one line: structural tokens by name, literal parts of
// f-strings and t-strings as |text|, everything else as its source text.
// An error ends the line as "ERROR: message".
std::string describe(std::string_view source) {
  Tokenizer tokenizer(source);
  std::string out;
  // The guard caps the loop at 10000 tokens, so a tokenizer that never reaches EndOfFile fails the
  // case with a " (no end)" suffix instead of hanging the test.
  for (int guard = 0; guard < 10000; ++guard) {
    auto token = tokenizer.next();
    // The separator goes in before the error check, so an error after tokens reads like "x =
    // ERROR: invalid syntax", while an error on the very first token has no leading space.
    if (!out.empty()) out += ' ';
    if (!token) return out + "ERROR: " + token.error().message;
    switch (token->kind) {
      case TokenKind::EndOfFile:
        // Structural tokens are printed by name because Newline and Dedent can be empty, and their
        // source text would show nothing.
        return out + "EOF";
      case TokenKind::Newline:
        out += "NEWLINE";
        break;
      case TokenKind::Indent:
        out += "INDENT";
        break;
      case TokenKind::Dedent:
        out += "DEDENT";
        break;
      // Bars keep a literal run visible even when it is only a space, as in "| |" between two
      // fields, and set it apart from code tokens.
      case TokenKind::FStringMiddle:
      case TokenKind::TStringMiddle:
        out += '|';
        out += tokenizer.text(*token);
        out += '|';
        break;
      // All other kinds print their exact source text, so keywords, numbers, whole plain strings
      // and an f-string's prefix with its quote, such as "f'", appear as written.
      default:
        out += tokenizer.text(*token);
    }
  }
  // Reached only when the guard runs out.
  return out + " (no end)";
}

// The first error's message, or "" when the whole source tokenizes.
std::string first_error(std::string_view source) {
  Tokenizer tokenizer(source);
  // The guard is higher than describe's so that long generated sources, such as 201 parentheses
  // each way, still reach their end; "no end" marks a stream that never does.
  for (int guard = 0; guard < 100000; ++guard) {
    auto token = tokenizer.next();
    if (!token) return token.error().message;
    // An empty result means success, which is why the error tables use "" for sources that must
    // tokenize.
    if (token->kind == TokenKind::EndOfFile) return "";
  }
  return "no end";
}

// Collects every Token including the final EndOfFile, for tests that check offsets or kinds rather
// than text. An error is recorded as a test failure and the tokens read before it are returned, so
// callers check the size before indexing.
std::vector<Token> all_tokens(std::string_view source) {
  Tokenizer tokenizer(source);
  std::vector<Token> out;
  for (;;) {
    auto token = tokenizer.next();
    // The streamed message is only evaluated when the expectation fails, that is when token holds
    // an error, so error() is never read from a value.
    EXPECT_TRUE(token.has_value()) << token.error().message;
    if (!token) return out;
    out.push_back(*token);
    if (token->kind == TokenKind::EndOfFile) return out;
  }
}

// A source and what it must give: the describe() line in rendering tables, or the first_error()
// message in error tables.
struct Case {
  std::string source;
  std::string want;
};

void expect_described(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(describe(c.source), c.want) << "source: " << c.source;
}

void expect_errors(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(first_error(c.source), c.want) << "source: " << c.source;
}

// Blank and comment-only lines, even indented ones, give no token, and line ends inside brackets
// give none either, so the "  2]" line at column 2 neither dedents nor raises an unindent error.
TEST(Tokenizer, BlocksCommentsAndBlankLines) {
  const std::string source =
      "import os  # why\n"
      "\n"
      "   # an indented comment line\n"
      "def f(a,\n"
      "      b):  # inside brackets no NEWLINE\n"
      "    if a:\n"
      "\n"
      "        return [1,\n"
      "\n"
      "  2]\n"
      "    return b\n"
      "x = 1\n";
  // "return b" closes one level (8 to 4 columns) and "x" closes the last (4 to 0), each Dedent
  // placed right before that line's first token and after the previous Newline.
  EXPECT_EQ(describe(source),
            "import os NEWLINE def f ( a , b ) : NEWLINE INDENT if a : NEWLINE INDENT return [ 1 , "
            "2 ] NEWLINE "
            "DEDENT return b NEWLINE DEDENT x = 1 NEWLINE EOF");
}

TEST(Tokenizer, EndOfFileWithoutFinalLineBreak) {
  // The source is 16 bytes: "if x:\n" is 6, "    y" brings it to 11, and the trailing comment to
  // 16.
  const std::string source = "if x:\n    y  # c";
  auto tokens = all_tokens(source);
  ASSERT_EQ(describe(source), "if x : NEWLINE INDENT y NEWLINE DEDENT EOF");
  const auto size = static_cast<uint32_t>(source.size());
  // describe() above pins the last three tokens as Newline, Dedent and EndOfFile, so the loop
  // indexes them from the end; each must be empty at offset 16.
  for (size_t i = tokens.size() - 3; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].start, size);
    EXPECT_EQ(tokens[i].end, size);
  }
  // An empty source, or one of only blank and comment lines, gives EndOfFile alone, with no
  // Newline, because no logical line had tokens.
  expect_described({{"", "EOF"}, {"\n\n  \n# c", "EOF"}, {"x", "x NEWLINE EOF"}});
}

TEST(Tokenizer, StaysAtTheEndAfterAnError) {
  // In "x = $ y", x and = are read, $ is the error, and the next three calls each return EndOfFile
  // rather than y or the error again.
  Tokenizer tokenizer("x = $ y");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(tokenizer.next());
  EXPECT_FALSE(tokenizer.next());
  for (int i = 0; i < 3; ++i) {
    auto token = tokenizer.next();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->kind, TokenKind::EndOfFile);
  }
}

TEST(Tokenizer, LineEndsAndByteOrderMark) {
  // A lone \r counts as a line end both for Newline and for ending a comment inside brackets, and
  // a backslash followed by \r\n joins the lines.
  expect_described({
      {"if x:\r\n    y\r\nz\r\n", "if x : NEWLINE INDENT y NEWLINE DEDENT z NEWLINE EOF"},
      {"if x:\r    y\rz", "if x : NEWLINE INDENT y NEWLINE DEDENT z NEWLINE EOF"},
      {"x = (1,\r2)  # c\r", "x = ( 1 , 2 ) NEWLINE EOF"},
      {"x = 1 + \\\r\n    2\r\n", "x = 1 + 2 NEWLINE EOF"},
  });
  // Offsets stay those of the original text, so the mark shifts them by 3.
  auto tokens = all_tokens("\xEF\xBB\xBFimport os\r\n");
  // With the 3-byte mark first, "import" starts at 3 and "os" at 10 (3 plus 6 letters plus a
  // space), and the Newline spans both bytes of \r\n.
  ASSERT_GE(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].start, 3u);
  EXPECT_EQ(tokens[1].start, 10u);
  EXPECT_EQ(tokens[2].kind, TokenKind::Newline);
  EXPECT_EQ(tokens[2].end - tokens[2].start, 2u);
}

TEST(Tokenizer, IndentationColumns) {
  // In the first case the tab puts "if y:" at column 8 and "\t    z" at 12, so z indents; "w" back
  // at one tab returns to 8 and dedents once. In the form feed cases "\f    b" restarts at 4 and
  // matches "a", while "  \f  a" lands at 2, so "b" at 4 indents.
  expect_described({
      // A tab advances to the next multiple of 8, as 8 spaces would.
      {"if x:\n\tif y:\n\t    z\n\tw\n",
       "if x : NEWLINE INDENT if y : NEWLINE INDENT z NEWLINE DEDENT w NEWLINE DEDENT EOF"},
      // A form feed resets the column.
      {"if x:\n    a\n\f    b\n", "if x : NEWLINE INDENT a NEWLINE b NEWLINE DEDENT EOF"},
      {"if x:\n  \f  a\n    b\n",
       "if x : NEWLINE INDENT a NEWLINE INDENT b NEWLINE DEDENT DEDENT EOF"},
      // With a continuation in the indentation, the column before the first
      // backslash away from the margin counts.
      {"if x:\n  \\\n    y\n  z\n", "if x : NEWLINE INDENT y NEWLINE z NEWLINE DEDENT EOF"},
      {"if x:\n\\\n    y\n    z\n", "if x : NEWLINE INDENT y NEWLINE z NEWLINE DEDENT EOF"},
      {"if x:\n    \\\n\n    b", "if x : NEWLINE INDENT b NEWLINE DEDENT EOF"},
      // There tabs count as 8 columns for the tab check too, as in CPython.
      {"if 1:\n        x\n\t\\\ny\n", "if 1 : NEWLINE INDENT x NEWLINE y NEWLINE DEDENT EOF"},
      {"if 1:\n        x\n\t\\\n\t\\\ny\n", "if 1 : NEWLINE INDENT x NEWLINE y NEWLINE DEDENT EOF"},
      {"if 1:\n\t\\\n  y\n", "if 1 : NEWLINE INDENT y NEWLINE DEDENT EOF"},
  });
}

TEST(Tokenizer, IndentationErrors) {
  // A tab and eight spaces both reach column 8, yet lines that agree on that column while
  // differing in tab use are refused as inconsistent. A dedent to column 2 when only columns 0 and
  // 4 are open matches no level.
  expect_errors({
      {"if x:\n\ta\n        b\n", "inconsistent use of tabs and spaces in indentation"},
      {"if x:\n        a\n\tb\n", "inconsistent use of tabs and spaces in indentation"},
      {"if x:\n  \ta\n\t  b\n", "inconsistent use of tabs and spaces in indentation"},
      {"if x:\n    a\n  b\n", "unindent does not match any outer indentation level"},
      {"if x:\n    a\n    \\\n", "unexpected EOF while parsing"},
      // A continuation in the indentation measures tabs as 8 columns in both
      // counts, so these no longer match the tab-indented line before.
      {"if 1:\n\tx\n\t\\\ny\n", "inconsistent use of tabs and spaces in indentation"},
      {"if 1:\n\tx\n\t\\\n\ty\n", "inconsistent use of tabs and spaces in indentation"},
      {"if 1:\n\tif 2:\n\t\tx\n\t\\\ny\n", "inconsistent use of tabs and spaces in indentation"},
      {"if 1:\n        \\\n\ty\n\tz\n", "inconsistent use of tabs and spaces in indentation"},
  });
  // nested(n) writes n if statements, the i-th indented by i spaces, with "pass" one deeper, so it
  // opens n indentation levels; 99 is accepted and 100 hits kMaxIndent.
  auto nested = [](int levels) {
    std::string source;
    for (int i = 0; i < levels; ++i) source += std::string(i, ' ') + "if x:\n";
    return source + std::string(levels, ' ') + "pass\n";
  };
  EXPECT_EQ(first_error(nested(99)), "");
  EXPECT_EQ(first_error(nested(100)), "too many levels of indentation");
}

TEST(Tokenizer, LineContinuation) {
  // A backslash must end its line; one followed by a space is an error, and one at the very end,
  // with or without a line break after it, leaves the statement unfinished.
  expect_described({
      {"x = 1 + \\\n  2\n", "x = 1 + 2 NEWLINE EOF"},
      {"\\\nx = 1\n", "x = 1 NEWLINE EOF"},
  });
  expect_errors({
      {"x = 1 \\ \n", "unexpected character after line continuation character"},
      {"x = 1 + \\", "unexpected EOF while parsing"},
      {"x = 1 + \\\n", "unexpected EOF while parsing"},
  });
}

TEST(Tokenizer, NumberForms) {
  // Each valid form must render as itself followed by Newline, so the whole literal is one Number
  // token. Leading zeros pass when a '.', an exponent or 'j' follows (0777.5, 0777e1, 0777j), and
  // 0x1e is a hex digit run, not an exponent.
  const char* valid[] = {
      "0",    "00",    "0_0",       "0_0_0", "00.5",       "0777.5", "0777e1", "0777j",
      "09.5", "123",   "1_000_000", "0x_1",  "0XdeadBEEF", "0o17",   "0O_7",   "0b1010",
      "0B_1", "1.",    ".5",        "1.5",   "1.5_0",      "1_0.5",  "1e5",    "1E+5",
      "1e-5", "1e1_0", "1.e5",      "1.j",   "1J",         "1.5e3j", "0e1",    "0x1e",
  };
  for (const char* number : valid)
    EXPECT_EQ(describe(number), std::string(number) + " NEWLINE EOF");

  // Underscores may only sit between digits, so a trailing, doubled or dot-adjacent one fails, as
  // does an exponent with no digits; "10L" and "0xFFL" are Python 2 long forms and are refused.
  expect_errors({
      {"1_", "invalid decimal literal"},
      {"1__0", "invalid decimal literal"},
      {"0_", "invalid decimal literal"},
      {"1_.5", "invalid decimal literal"},
      {"1._5", "invalid decimal literal"},
      {"1e", "invalid decimal literal"},
      {"1e+x", "invalid decimal literal"},
      {"1e_1", "invalid decimal literal"},
      {"10L", "invalid decimal literal"},
      {"1.__class__", "invalid decimal literal"},
      {"0x", "invalid hexadecimal literal"},
      {"0x1_", "invalid hexadecimal literal"},
      {"0xFFL", "invalid hexadecimal literal"},
      {"0o", "invalid octal literal"},
      {"0o8", "invalid digit '8' in octal literal"},
      {"0o78", "invalid digit '8' in octal literal"},
      {"0b12", "invalid digit '2' in binary literal"},
      {"0b1_", "invalid binary literal"},
      {"1jx", "invalid imaginary literal"},
      {"0777",
       "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
       "integers"},
      {"0_7",
       "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
       "integers"},
      {"09 if 1 else 2",
       "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
       "integers"},
      // An 'e' after leading zeros that begins no exponent nor `else`.
      {"09e", "invalid decimal literal"},
      {"09e+", "invalid decimal literal"},
      {"09Else", "invalid decimal literal"},
      {"09el", "invalid decimal literal"},
  });
}

// CPython converts decimal integer literals to int, which refuses more than
// 4300 digits; its other literals have no such limit.
TEST(Tokenizer, DecimalIntegerDigitLimit) {
  // 4301 ones is one digit past kMaxIntDigits, while many.substr(1) is exactly 4300 and passes
  // below.
  const std::string many(4301, '1');
  const std::string error =
      "Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; use "
      "sys.set_int_max_str_digits() to increase the limit - Consider hexadecimal for huge "
      "integer literals to avoid decimal conversion limits.";
  // The underscore case still has 4301 digits once its underscore is dropped, so it fails too; the
  // message is the same wherever the literal sits, inside brackets or touching "else".
  expect_errors({
      {many, error},
      {"1_" + many.substr(1), error},  // underscores do not count
      {"x = [" + many + "]", error},
      {"1 if " + many + "else 2", error},
  });
  for (const std::string& number :
       {many.substr(1), std::string(5000, '0'), std::string(5000, '0') + ".5", many + ".0",
        many + "j", many + "e5", "0x" + std::string(5000, 'f'), "0b" + many, "0o" + many,
        std::string(100, '0') + many.substr(1) + ".5",
        // Leading zeros kept before `else` make a float.
        "1 if 0" + many + "else 2", "1 if 0_" + many + "else 2"}) {
    // Only the first 20 characters go into a failure message, since these sources run to thousands
    // of bytes.
    EXPECT_EQ(first_error(number), "") << number.substr(0, 20);
  }
}

TEST(Tokenizer, NumberTouchingAKeyword) {
  // Accepted (with a warning) by CPython 3.13, so accepted here.
  expect_described({
      {"1if x else y", "1 if x else y NEWLINE EOF"},
      {"0x1for x", "0x1f or x NEWLINE EOF"},
      {"1 if 1else 2", "1 if 1 else 2 NEWLINE EOF"},
      // After leading zeros CPython reads the 'e' as an exponent's start,
      // then backs off at `else`.
      {"1 if 09else 2", "1 if 09 else 2 NEWLINE EOF"},
      {"1 if 0_7else 2", "1 if 0_7 else 2 NEWLINE EOF"},
      {"1 if 00else 2", "1 if 00 else 2 NEWLINE EOF"},
      {"1 if 09e1else 2", "1 if 09e1 else 2 NEWLINE EOF"},
      {"[1in x, 1is y, 1not in z, 0b1and 1, 1jif 1 else 2]",
       "[ 1 in x , 1 is y , 1 not in z , 0b1 and 1 , 1j if 1 else 2 ] NEWLINE EOF"},
  });
}

TEST(Tokenizer, StringPrefixes) {
  // Plain and bytes prefixes, in any case and order, give one String token covering prefix and
  // quotes.
  for (const char* prefix :
       {"", "r", "u", "R", "U", "b", "B", "br", "Br", "bR", "BR", "rb", "rB", "Rb", "RB"}) {
    std::string literal = std::string(prefix) + "'x'";
    EXPECT_EQ(describe(literal), literal + " NEWLINE EOF");
  }
  // An f prefix instead gives a start token holding the prefix and quote, the Middle |x|, and an
  // end token holding the closing quote.
  for (const char* prefix : {"f", "F", "fr", "Fr", "fR", "FR", "rf", "rF", "Rf", "RF"}) {
    std::string literal = std::string(prefix) + "'x'";
    EXPECT_EQ(describe(literal), std::string(prefix) + "' |x| ' NEWLINE EOF");
  }
  // Not prefixes: the letters are a name, followed by a plain string.
  expect_described({{"ur'x'", "ur 'x' NEWLINE EOF"},
                    {"bu'x'", "bu 'x' NEWLINE EOF"},
                    {"fb'x'", "fb 'x' NEWLINE EOF"}});
}

TEST(Tokenizer, StringBodies) {
  // Each body comes back unchanged as one String token: quotes of the other kind, escaped quotes,
  // a backslash-newline, unknown escapes such as \q, and non-ASCII text in a str literal are all
  // accepted.
  expect_described({
      {R"(x = 'a"b' "a'b" "\"" '\\')", R"(x = 'a"b' "a'b" "\"" '\\' NEWLINE EOF)"},
      {"x = '''a\n'b''\n''' \"\"\"\"\"\"", "x = '''a\n'b''\n''' \"\"\"\"\"\" NEWLINE EOF"},
      {"x = r'\\'' r\"\\\\\"",
       "x = r'\\'' r\"\\\\\" NEWLINE EOF"},  // a backslash still escapes the quote
      {"x = 'a\\\nb'", "x = 'a\\\nb' NEWLINE EOF"},
      {"x = '\\q \\N{EM DASH} \\x41 \\u00e9 \\U0001F600 \\777'",
       "x = '\\q \\N{EM DASH} \\x41 \\u00e9 \\U0001F600 \\777' NEWLINE EOF"},
      {"x = b'\\u12' r'\\x' '\xC3\xA9'", "x = b'\\u12' r'\\x' '\xC3\xA9' NEWLINE EOF"},
  });
  expect_errors({
      {"x = 'abc", "unterminated string literal (detected at line 1)"},
      {"x = (\n'abc\n')", "unterminated string literal (detected at line 2)"},
      {"x = 'abc\rdef'", "unterminated string literal (detected at line 1)"},
      {"x = r'\\'", "unterminated string literal (detected at line 1)"},
      {"x = '''abc\n\n", "unterminated triple-quoted string literal (detected at line 2)"},
      {"x = '''abc\n\nd", "unterminated triple-quoted string literal (detected at line 3)"},
      {"x = b'\xC3\xA9'", "bytes can only contain ASCII literal characters"},
      {"x = rb'\\\xC3\xA9'", "bytes can only contain ASCII literal characters"},
      {"'\\x4'", "(unicode error) truncated \\xXX escape"},
      {"b'\\x4'", "(value error) invalid \\x escape"},
      {"'\\u12'", "(unicode error) truncated \\uXXXX escape"},
      {"'\\U00110000'", "(unicode error) illegal Unicode character"},
      {"'\\N{DASH'", "(unicode error) malformed \\N character escape"},
      {"'\\N{NO SUCH NAME}'", "(unicode error) unknown Unicode character name"},
      {"f'\\N{DASH}'", "(unicode error) unknown Unicode character name"},
      {"'\\N{hangul syllable ga}'", "(unicode error) unknown Unicode character name"},
      // A near miss of a real name.
      {"'\\N{REGIONAL INDIC ATOR SYMBOL LETTER K}'",
       "(unicode error) unknown Unicode character name"},
      {"'\\N{CJK UNIFIED IDEOGRAPH-4e00}'", "(unicode error) unknown Unicode character name"},
  });
}

TEST(Tokenizer, CharacterNamesInEscapes) {
  // Names without regard to case, aliases, and the algorithmic families.
  for (const char* name : {"EM DASH", "em dash", "LATIN SMALL LETTER E WITH ACUTE", "NBSP", "bom",
                           "LINE FEED", "CJK UNIFIED IDEOGRAPH-4E00", "CJK UNIFIED IDEOGRAPH-20000",
                           "cjk compatibility ideograph-f900", "HANGUL SYLLABLE GAG"}) {
    std::string literal = std::string("'\\N{") + name + "}'";
    EXPECT_EQ(first_error(literal), "") << literal;
  }
  // Not an escape in bytes and raw literals.
  EXPECT_EQ(first_error("b'\\N{NO SUCH NAME}' + r'\\N{NO SUCH NAME}'"), "");
}

TEST(Tokenizer, CharacterNameAliasesOfEachType) {
  // Correction, control, alternate, figment and abbreviation aliases; the
  // last two of the corrections and EM came with Unicode 15.0.
  for (std::string name : {"LATIN CAPITAL LETTER GHA", "ARABIC SMALL HIGH LIGATURE ALEF WITH YEH BARREE",
                           "SUNDANESE LETTER ARCHAIC I", "ESCAPE", "BYTE ORDER MARK",
                           "PADDING CHARACTER", "EM", "ESC"}) {
    // name is a per-iteration copy, so lowercasing it on the second pass leaves the list
    // untouched; each alias is then tried both in a plain string and inside an f-string format
    // spec.
    for (int lower = 0; lower < 2; ++lower) {
      if (lower) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      for (const std::string& source : {"'\\N{" + name + "}'", "f'{x:\\N{" + name + "}}'"}) {
        EXPECT_EQ(first_error(source), "") << source;
      }
    }
  }
  // In this spec \N{EM} is one escape and "DASH" is plain spec text up to the closing brace, so no
  // nested field is opened.
  EXPECT_EQ(first_error("f'{x:\\N{EM}DASH}'"), "");
}

// The check of text taken as the body of a plain string literal, as the text
// of an f-string's `=` field is.
TEST(CheckEscapes, MalformedEscapesAndTheirRanges) {
  // start and end are the expected error range within text, left 0 for cases that decode.
  struct EscapeCase {
    const char* text;
    const char* error;  // "" when the text decodes
    uint32_t start = 0, end = 0;
  };
  // check_escapes reads its whole input as a str body, so an r or b prefix and quotes inside it
  // mean nothing: in r"\x"= the \x at offsets 2 to 4 is still reported. Truncated escapes cover
  // only the backslash and letter, an illegal code point covers the whole escape (1 to 11), and
  // "\N{}" stops at 3, before the brace.
  const EscapeCase cases[] = {
      {"plain text", ""},
      {"b\"\\q \\777 \\N{EM DASH} \\x41 \\u00e9 \\U0010FFFF\"=", ""},
      {"\\\n\\\r\n\\\r\\\\x\\", ""},  // continuations, an escaped backslash, a final one
      {"r\"\\x\"=", "(unicode error) truncated \\xXX escape", 2, 4},
      {"r'\\x4'", "(unicode error) truncated \\xXX escape", 2, 4},
      {"\\u12", "(unicode error) truncated \\uXXXX escape", 0, 2},
      {"\\U0011000", "(unicode error) truncated \\UXXXXXXXX escape", 0, 2},
      {"a\\U00110000", "(unicode error) illegal Unicode character", 1, 11},
      {"\\N", "(unicode error) malformed \\N character escape", 0, 2},
      {"\\N{x", "(unicode error) malformed \\N character escape", 0, 4},
      {"\\N{}", "(unicode error) malformed \\N character escape", 0, 3},
      {"\\N{x}", "(unicode error) unknown Unicode character name", 0, 5},
  };
  for (const EscapeCase& c : cases) {
    const auto checked = check_escapes(c.text);
    // An empty expected message marks a case that must decode.
    if (*c.error == 0) {
      EXPECT_TRUE(checked.has_value()) << c.text << ": " << checked.error().message;
      continue;
    }
    // ASSERT leaves the test on an unexpected success, before error() is read, which needs checked
    // to hold an error.
    ASSERT_FALSE(checked.has_value()) << c.text;
    EXPECT_EQ(checked.error().message, c.error) << c.text;
    EXPECT_EQ(checked.error().start, c.start) << c.text;
    EXPECT_EQ(checked.error().end, c.end) << c.text;
  }
}

TEST(Tokenizer, FormattedStrings) {
  // Fields come out as ordinary tokens between braces and literal runs as |text|: in
  // f'a{x!r:>{w}}b' the spec ">" is a Middle and {w} a nested field, and "{{x}} {{" stays one
  // Middle with its doubled braces. "x!=y" gives NotEqual, not a conversion, and in the lambda
  // case the top-level ':' starts a spec " 1".
  expect_described({
      {"f'a{x!r:>{w}}b'", "f' |a| { x ! r : |>| { w } } |b| ' NEWLINE EOF"},
      {"f'{{x}} {{'", "f' |{{x}} {{| ' NEWLINE EOF"},
      {"f''", "f' ' NEWLINE EOF"},
      // The same quote nests.
      {"f\"{f\"{x}\" + \"y\"}\"", "f\" { f\" { x } \" + \"y\" } \" NEWLINE EOF"},
      // A top-level ':' starts the format spec, even before '='; inside brackets it
      // does not.
      {"f'{x:=5}'", "f' { x : |=5| } ' NEWLINE EOF"},
      {"f'{(x:=5)} {a[1:2]}'", "f' { ( x := 5 ) } | | { a [ 1 : 2 ] } ' NEWLINE EOF"},
      {"f'{x:}'", "f' { x : } ' NEWLINE EOF"},
      {"f'{x:%H:%M}'", "f' { x : |%H:%M| } ' NEWLINE EOF"},
      {"f'{x!=y} {x=} {x = !s}'", "f' { x != y } | | { x = } | | { x = ! s } ' NEWLINE EOF"},
      {"f'{lambda x: 1}'", "f' { lambda x : | 1| } ' NEWLINE EOF"},
      // Inside a spec a brace always opens a nested field.
      {"f'{x:{{}}}'", "f' { x : { { } } } ' NEWLINE EOF"},
      // Expressions may span lines and hold comments, whatever the quotes.
      {"f'{x +\n  y # c\n}'", "f' { x + y } ' NEWLINE EOF"},
      {"f'''a\n{x # c\n}\n'''", "f''' |a\n| { x } |\n| ''' NEWLINE EOF"},
      // A line end in a single-quoted spec ends it, before a nested field.
      {"f'{x:abc\n}' f'{x:\n{y}}'", "f' { x : |abc| } ' f' { x : { y } } ' NEWLINE EOF"},
      // The braces after it are read as code, yet still take a conversion.
      {"f'{x:\n{y!r}}'", "f' { x : { y ! r } } ' NEWLINE EOF"},
      {"f'{\"\\n\".join(x)}'", "f' { \"\\n\" . join ( x ) } ' NEWLINE EOF"},
      // \N{...} is an escape, not a field, unless the string is raw.
      {"f'\\N{EM DASH}{x}'", "f' |\\N{EM DASH}| { x } ' NEWLINE EOF"},
      {"rf'\\N{x}'", "rf' |\\N| { x } ' NEWLINE EOF"},
      {"f'\\{x}'", "f' |\\| { x } ' NEWLINE EOF"},
      {"t'a{x!r}' T'' tr'{y}' Rt'z'", "t' |a| { x ! r } ' T' ' tr' { y } ' Rt' |z| ' NEWLINE EOF"},
  });
  // Two nested spec levels pass (the last check), a third is too deep. A field still open at the
  // closing quote reports expecting '}', and a line end in a single-quoted f-string leaves it
  // unterminated, also after a nested field in its spec.
  expect_errors({
      {"f'}'", "f-string: single '}' is not allowed"},
      {"f'{x}}'", "f-string: single '}' is not allowed"},
      {"t'}'", "t-string: single '}' is not allowed"},
      {"f'{x:{y:{z:{w}}}}'", "f-string: expressions nested too deeply"},
      {"f'{x:abc'", "f-string: expecting '}'"},
      {"f'{x)}'", "f-string: unmatched ')'"},
      {"f'{(x}'", "closing parenthesis '}' does not match opening parenthesis '('"},
      {"f'abc", "unterminated f-string literal (detected at line 1)"},
      {"f'{x}\n'", "unterminated f-string literal (detected at line 1)"},
      {"f'{x:{y}\n}'", "unterminated f-string literal (detected at line 1)"},
      {"f'''{x}\n", "unterminated triple-quoted f-string literal (detected at line 1)"},
      {"t'abc", "unterminated t-string literal (detected at line 1)"},
      {"f'\\x4'", "(unicode error) truncated \\xXX escape"},
  });
  EXPECT_EQ(first_error("f'{x:{y:{z}}}'"), "");
}

TEST(Tokenizer, FormattedStringNestingLimit) {
  // nested(n) puts n f-strings one inside another's field, each with the same quote; 149 matches
  // kMaxStrings and one more fails.
  auto nested = [](int depth) {
    std::string source;
    for (int i = 0; i < depth; ++i) source += "f'{";
    source += "1";
    for (int i = 0; i < depth; ++i) source += "}'";
    return source;
  };
  EXPECT_EQ(first_error(nested(149)), "");
  EXPECT_EQ(first_error(nested(150)), "too many nested f-strings");
}

TEST(Tokenizer, OperatorKinds) {
  struct OperatorCase {
    const char* text;
    TokenKind kind;
  };
  const OperatorCase cases[] = {
      {"+", TokenKind::Plus},
      {"-", TokenKind::Minus},
      {"*", TokenKind::Star},
      {"/", TokenKind::Slash},
      {"|", TokenKind::VBar},
      {"&", TokenKind::Amper},
      {"<", TokenKind::Less},
      {">", TokenKind::Greater},
      {"=", TokenKind::Equal},
      {".", TokenKind::Dot},
      {"%", TokenKind::Percent},
      {"==", TokenKind::EqEqual},
      {"!=", TokenKind::NotEqual},
      {"<=", TokenKind::LessEqual},
      {">=", TokenKind::GreaterEqual},
      {"~", TokenKind::Tilde},
      {"^", TokenKind::CircumFlex},
      {"<<", TokenKind::LeftShift},
      {">>", TokenKind::RightShift},
      {"**", TokenKind::DoubleStar},
      {"+=", TokenKind::PlusEqual},
      {"-=", TokenKind::MinEqual},
      {"*=", TokenKind::StarEqual},
      {"/=", TokenKind::SlashEqual},
      {"%=", TokenKind::PercentEqual},
      {"&=", TokenKind::AmperEqual},
      {"|=", TokenKind::VBarEqual},
      {"^=", TokenKind::CircumFlexEqual},
      {"<<=", TokenKind::LeftShiftEqual},
      {">>=", TokenKind::RightShiftEqual},
      {"**=", TokenKind::DoubleStarEqual},
      {"//", TokenKind::DoubleSlash},
      {"//=", TokenKind::DoubleSlashEqual},
      {"@", TokenKind::At},
      {"@=", TokenKind::AtEqual},
      {"->", TokenKind::RArrow},
      {"...", TokenKind::Ellipsis},
      {":=", TokenKind::ColonEqual},
      {":", TokenKind::Colon},
      {",", TokenKind::Comma},
      {";", TokenKind::Semi},
  };
  for (const auto& c : cases) {
    // Placing each operator between two names makes the stream exactly name, operator, name,
    // Newline, EndOfFile, and the length check shows the longest match is taken, so "<<=" is one
    // token rather than "<<" then "=".
    std::string source = std::string("a ") + c.text + " b";
    auto tokens = all_tokens(source);
    ASSERT_EQ(tokens.size(), 5u) << source;
    EXPECT_EQ(tokens[1].kind, c.kind) << source;
    EXPECT_EQ(tokens[1].end - tokens[1].start, std::string_view(c.text).size()) << source;
  }
  // Two dots make no Ellipsis, so "a..b" gives two Dot tokens.
  EXPECT_EQ(describe("x = a..b"), "x = a . . b NEWLINE EOF");
}

TEST(Tokenizer, InvalidCharacters) {
  // Characters Python does not use, the old "<>" and backticks fail with "invalid syntax"; '!'
  // alone is refused outside a field. Non-printable characters are named by code point, printable
  // non-identifier ones are also quoted.
  expect_errors({
      {"1 <> 2", "invalid syntax"},
      {"a = $", "invalid syntax"},
      {"a = ?", "invalid syntax"},
      {"`x`", "invalid syntax"},
      {"x = !y", "invalid syntax"},
      {"x = 1\v", "invalid non-printable character U+000B"},
      {"x\xC2\xA0= 1", "invalid non-printable character U+00A0"},
      {"x\xE2\x82\xAC = 1", "invalid character '\xE2\x82\xAC' (U+20AC)"},
      {"\xC2\xB7x = 1", "invalid character '\xC2\xB7' (U+00B7)"},
      {std::string("a\0b", 3), "source code cannot contain null bytes"},
      {"x = '\xFF'", "'utf-8' codec can't decode byte 0xff"},
      {"x = '\xED\xA0\x80'", "'utf-8' codec can't decode byte 0xed"},  // a surrogate
      {"x = '\xE2\x82'", "'utf-8' codec can't decode byte 0xe2"},      // cut short at the end
  });
  // Long ASCII runs are checked a block at a time; the fault is still found.
  const std::string padding(100, ' ');
  // The stray 0x80 sits after 100 ASCII spaces and a valid two-byte character, so the
  // block-at-a-time check must still stop at a continuation byte with no lead byte.
  EXPECT_EQ(first_error("x = 1" + padding + "# \xC3\xA9" + padding + "\x80\n"),
            "'utf-8' codec can't decode byte 0x80");
  // A valid four-byte sequence between long ASCII runs is accepted.
  EXPECT_EQ(first_error("x = '" + padding + "\xF0\x9F\x98\x80" + padding + "'\n"), "");
  // Identifiers beyond ASCII: XID_Start then XID_Continue.
  expect_described(
      {{"caf\xC3\xA9 = \xE2\x84\x8C\xC2\xB7", "caf\xC3\xA9 = \xE2\x84\x8C\xC2\xB7 NEWLINE EOF"}});
}

TEST(Tokenizer, Brackets) {
  expect_errors({
      {")", "unmatched ')'"},
      {"(]", "closing parenthesis ']' does not match opening parenthesis '('"},
      {"x = [1,\n", "'[' was never closed"},
      {"x = (1 + \\\n", "'(' was never closed"},
      {"t'{x", "t-string: expecting '}'"},
  });
  EXPECT_EQ(first_error(std::string(200, '(') + std::string(200, ')')), "");
  EXPECT_EQ(first_error(std::string(201, '(') + std::string(201, ')')),
            "too many nested parentheses");
  // A replacement field's brace counts as a bracket.
  EXPECT_EQ(first_error("f'{" + std::string(200, '(') + std::string(200, ')') + "}'"),
            "too many nested parentheses");
}

TEST(Tokenizer, ErrorRangesPointAtTheFault) {
  struct RangeCase {
    std::string source;
    uint32_t start, end;
  };
  // "'abc" spans 4 to 8 from the quote to the end, "1_" covers the whole number, the bad unindent
  // covers its two spaces at 12 to 14 (after 6 and 6 bytes of earlier lines), and after the 3-byte
  // mark and "x = " the 3-byte euro sign sits at 7 to 10.
  const RangeCase cases[] = {
      {"x = 'abc", 4, 8},
      {"x = 1_", 4, 6},
      {"x = $", 4, 5},
      {"if x:\n    a\n  b\n", 12, 14},
      {"\xEF\xBB\xBFx = \xE2\x82\xAC", 7, 10},
  };
  for (const auto& c : cases) {
    Tokenizer tokenizer(c.source);
    for (;;) {
      auto token = tokenizer.next();
      if (!token) {
        EXPECT_EQ(token.error().start, c.start) << c.source;
        EXPECT_EQ(token.error().end, c.end) << c.source;
        break;
      }
      // Reaching EndOfFile without an error fails the case, and ASSERT then leaves the whole test.
      ASSERT_NE(token->kind, TokenKind::EndOfFile) << c.source;
    }
  }
}

}  // namespace
}  // namespace kelvon::python::syntax
