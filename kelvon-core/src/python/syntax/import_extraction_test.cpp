/*
 * Tests import extraction and formatting. Each imported name gives one record at the name's own
 * position, with a 1-based line and a column in characters. Records come from every nested body in
 * source order, and neither line-ending style nor a leading BOM shifts them. Import calls and
 * import-like text yield nothing, and a syntax error yields only an error with its path and byte
 * range. The helpers imp and from build expected records, and extract flags a parse failure and
 * then returns an empty list.
 */
#include "python/syntax/import_extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvon::python::syntax {
namespace {

LocatedImport imp(std::string module, uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::Import{std::move(module)}}, {line, column}};
}

// The arguments follow the source order "from ..module import name", while From stores the name
// first.
LocatedImport from(std::optional<std::string> module, uint32_t level, std::string name,
                   uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::From{std::move(name), std::move(module), level}},
          {line, column}};
}

// On failure the error message is logged and an empty list comes back, so the caller's comparison
// fails instead of throwing.
std::vector<LocatedImport> extract(std::string_view source) {
  auto result = extract_static_imports(source, "m.py");
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return result.value_or(std::vector<LocatedImport>{});
}

// Formatted text keeps long list comparisons readable.
std::vector<std::string> texts(const std::vector<LocatedImport>& imports) {
  std::vector<std::string> out;
  for (const auto& i : imports) out.push_back(format_static_import(i.import));
  return out;
}

TEST(FormatStaticImport, WritesDotsModuleAndName) {
  const std::pair<StaticImport, std::string> cases[] = {
      {{StaticImport::Import{"a.b"}}, "import a.b"},
      {{StaticImport::From{"x", "pkg.sub", 2}}, "from ..pkg.sub import x"},
      {{StaticImport::From{"y", std::nullopt, 1}}, "from . import y"},
      {{StaticImport::From{"*", "os", 0}}, "from os import *"},
      {{StaticImport::From{"*", "pkg", 3}}, "from ...pkg import *"},
  };
  for (const auto& [import, text] : cases) EXPECT_EQ(format_static_import(import), text);
}

TEST(ExtractStaticImports, OneRecordPerNameAtTheNamesPosition) {
  // The alias is dropped and the column is the name's: 'a' is at 8 and 'd' at 18.
  EXPECT_THAT(extract("import a.b as c, d\n"),
              testing::ElementsAre(imp("a.b", 1, 8), imp("d", 1, 18)));
  EXPECT_THAT(
      extract("from . import (x,\n    y as z)\n"),
      testing::ElementsAre(from(std::nullopt, 1, "x", 1, 16), from(std::nullopt, 1, "y", 2, 5)));
  // "*" stands at column 20, after three dots and "pkg".
  EXPECT_THAT(extract("from ...pkg import *\n"), testing::ElementsAre(from("pkg", 3, "*", 1, 20)));
  EXPECT_THAT(extract("from __future__ import annotations\n"),
              testing::ElementsAre(from("__future__", 0, "annotations", 1, 24)));
  // The dotted name comes without the white space the source may hold.
  EXPECT_THAT(extract("import a . b\nfrom . . c . d import e\n"),
              testing::ElementsAre(imp("a.b", 1, 8), from("c.d", 2, "e", 2, 23)));
}

TEST(ExtractStaticImports, ColumnsCountCharactersFromTheLineStart) {
  // A tab counts as one column (2, 9). A BOM at file start is not counted. "é" (two bytes) gives
  // column 15, and "€" (three bytes) gives 17.
  const std::pair<std::string, LocatedImport> cases[] = {
      {"import os\n", imp("os", 1, 8)},
      {"if x:\n\timport os\n", imp("os", 2, 9)},
      {"if x:\n    import os\n", imp("os", 2, 12)},
      {"\xEF\xBB\xBFimport os\n", imp("os", 1, 8)},
      {"\xEF\xBB\xBFx = 1\nimport os\n", imp("os", 2, 8)},
      {"\xC3\xA9 = 1; import os\n", imp("os", 1, 15)},
      {"s = '\xE2\x82\xAC'; import os\n", imp("os", 1, 17)},
  };
  for (const auto& [source, want] : cases) {
    EXPECT_THAT(extract(source), testing::ElementsAre(want)) << source;
  }
}

TEST(ExtractStaticImports, WindowsAndOldMacLineEndsGiveTheSameLocations) {
  const std::string lf =
      "import a\n\"\"\"doc\nstring\"\"\"\ndef f():\n    from b import (c,\n        d)\n";
  std::string crlf, cr;
  for (char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    cr += ch == '\n' ? '\r' : ch;
  }
  const auto want = extract(lf);
  ASSERT_EQ(want.size(), 3u);
  EXPECT_EQ(want[2], from("b", 0, "d", 6, 9));
  EXPECT_EQ(extract(crlf), want);
  EXPECT_EQ(extract(cr), want);
}

// Each kind of compound statement body appears once, including except*, match cases, async forms
// and nested generic definitions.
TEST(ExtractStaticImports, EveryNestedBodyInSourceOrder) {
  const std::string source = R"(import m0
def f():
    import m1
    class C:
        import m2
async def g():
    async with x:
        import m3
    async for y in z:
        import m4
    else:
        import m5
if a:
    import m6
elif b:
    import m7
else:
    import m8
for i in r:
    import m9
else:
    import m10
while c:
    import m11
else:
    import m12
with w as v, u:
    import m13
try:
    import m14
except ImportError:
    import m15
else:
    import m16
finally:
    import m17
try:
    pass
except* OSError:
    import m18
match s:
    case [1, *_]:
        import m19
    case {"k": _} | C(x=1):
        import m20
if TYPE_CHECKING:
    import m21
@dec
class D[T]:
    def h[**P](self) -> None:
        if True:
            while False:
                from .m22 import n
import m23
)";
  std::vector<std::string> want;
  for (int i = 0; i <= 21; ++i) want.push_back("import m" + std::to_string(i));
  want.push_back("from .m22 import n");
  want.push_back("import m23");
  EXPECT_EQ(texts(extract(source)), want);
}

// __import__, importlib calls and import text inside strings, comments and f-strings give no
// records, and empty source gives neither records nor an error.
TEST(ExtractStaticImports, ImportCallsAndImportTextAreNotImports) {
  EXPECT_THAT(extract("__import__('os')\nimportlib.import_module('x')\n"
                      "s = 'import os'\n# import sys\nx = f'{y}import z'\n"),
              testing::IsEmpty());
  EXPECT_THAT(extract(""), testing::IsEmpty());
}

// The sources are an unclosed bracket at end of file, a Python 2 print, a bad def and an
// unexpected indent. In each case only the error comes back, carrying the path and "at byte range
// S..E".
TEST(ExtractStaticImports, SyntaxErrorYieldsOnlyTheErrorWithItsByteRange) {
  const std::string sources[] = {
      "import os\nimport sys\nx = (\n",
      "import os\nprint 'hello'\n",
      "import os\ndef f(:\n    pass\n",
      "import os\n    import sys\n",
  };
  for (const auto& source : sources) {
    auto result = extract_static_imports(source, "pkg/bad.py");
    ASSERT_FALSE(result.has_value()) << source;
    EXPECT_EQ(result.error().path, std::filesystem::path("pkg/bad.py"));
    EXPECT_THAT(result.error().message,
                testing::MatchesRegex(".+ at byte range [0-9]+\\.\\.[0-9]+"))
        << source;
  }
}

}  // namespace
}  // namespace kelvon::python::syntax
