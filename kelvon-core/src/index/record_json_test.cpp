/*
 * Checks the index record JSON both ways against exact texts. Small helpers build located imports,
 * sample records and their expected compact encodings, and `compact` runs any single record writer
 * on its own. The encoding tests compare whole output byte for byte, and the put tests check the
 * key-plus-value byte counts against a real store table. Round-trip tests feed edge values through
 * encode, decode and encode again. The decoding tests then hold the reader to its tolerances and
 * its exact failure texts, and to what happens with lists it was told to skip, with truncated
 * input and with flipped bytes.
 */
#include "index/record_json.h"

#include <gtest/gtest.h>

#include <string>

#include "index/store.h"
#include "testing/temp_tree.h"

namespace kelvon::index {
namespace {

// All 128 bits set, the largest u128: 340282366920938463463374607431768211455, which has 39
// decimal digits and is the widest modified_ns the writer must emit.
constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);

// Builds an `import M` at the given line and column, as the writer's "import" kind.
LocatedImport plain_import(std::string module, uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::Import{std::move(module)}}, {line, column}};
}

// Builds a `from` import. A nullopt `module` stands for a relative import with no module part,
// which the writer emits as "module":null.
LocatedImport from_import(std::optional<std::string> module, std::string name, uint32_t level,
                          uint64_t line, uint64_t column) {
  return {StaticImport{StaticImport::From{std::move(name), std::move(module), level}},
          {line, column}};
}

// Runs one record writer on a fresh default JsonWriter and returns the text it built. The
// exact-text tests below rely on that default writer giving compact output.
template <typename Record>
std::string compact(void (*write)(JsonWriter&, const Record&), const Record& record) {
  JsonWriter writer;
  write(writer, record);
  return writer.take();
}

// A file with one import of each kind, one resolved into the repository.
StoredFile sample_file() {
  // One import of each kind. The first is `import pytest`, which has a candidate but nothing
  // resolved. The second is a level-1 `from` import with no module, which resolves to pkg.util,
  // and only that one appears under the dependency key pkg/util.py.
  StoredFile file;
  file.path = "pkg/app.py";
  file.module = "pkg.app";
  file.is_test = true;
  // 1700000000 * 10^9 + 5 = 1700000000000000005, the modified_ns that kSampleFileJson carries.
  file.state = {120, static_cast<unsigned __int128>(1700000000) * 1000000000 + 5};
  file.content_hash = std::string(64, 'a');
  file.imports = {plain_import("pytest", 1, 8), from_import(std::nullopt, "util", 1, 2, 15)};
  file.resolutions = {
      {file.imports[0], {{"pytest"}, {}, std::nullopt}},
      {file.imports[1], {{"pkg.util"}, {"pkg.util"}, std::nullopt}},
  };
  file.dependencies["pkg/util.py"] = {file.imports[1]};
  return file;
}

// The exact encoding of sample_file(). Members come in field order, absent values are written as
// null, and each resolution and dependency repeats its whole located import.
constexpr std::string_view kSampleFileJson =
    R"({"path":"pkg/app.py","module":"pkg.app","is_package":false,"is_test":true,)"
    R"("state":{"size":120,"modified_ns":1700000000000000005},"content_hash":")"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    R"(","imports":[{"import":{"kind":"import","module":"pytest"},"location":{"line":1,"column":8}},)"
    R"({"import":{"kind":"from","module":null,"name":"util","level":1},"location":{"line":2,"column":15}}],)"
    R"("resolutions":[{"import":{"import":{"kind":"import","module":"pytest"},"location":{"line":1,"column":8}},)"
    R"("resolution":{"candidate_modules":["pytest"],"resolved_modules":[],"failure":null}},)"
    R"({"import":{"import":{"kind":"from","module":null,"name":"util","level":1},"location":{"line":2,"column":15}},)"
    R"("resolution":{"candidate_modules":["pkg.util"],"resolved_modules":["pkg.util"],"failure":null}}],)"
    R"("dependencies":{"pkg/util.py":[{"import":{"kind":"from","module":null,"name":"util","level":1},)"
    R"("location":{"line":2,"column":15}}]}})";

IndexMetadata sample_metadata() {
  IndexMetadata metadata;
  metadata.parser = "parser-x";
  // The resolver text in kSampleMetadataJson is what this identity encodes to, so the exact
  // comparison also pins that constant.
  metadata.resolver = std::string(RESOLVER_IDENTITY);
  metadata.repository = std::string(64, 'b');
  metadata.repository_path = "/home/dev/repo";
  metadata.configuration = std::string(64, 'c');
  metadata.generation = 4;
  metadata.source_roots = {"", "src"};
  // In encoded order these are python_files, modules, import_edges, tests and unresolved_imports.
  metadata.summary = {3, 3, 2, 1, 0};
  // Head, working_paths, ignored_python_paths and index_entries_inspected, in that order.
  metadata.git_baseline = GitBaseline{"0123abcd", {"pyproject.toml"}, {"build/gen.py"}, 7};
  return metadata;
}

// schema_version 3 is written by the encoder itself, since sample_metadata() never sets it. An
// empty source root is kept as an empty string.
constexpr std::string_view kSampleMetadataJson =
    R"({"schema_version":3,"parser":"parser-x","resolver":"python-local-import-resolution-v4",)"
    R"("repository":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",)"
    R"("repository_path":"/home/dev/repo",)"
    R"("configuration":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",)"
    R"("generation":4,"source_roots":["","src"],)"
    R"("summary":{"python_files":3,"modules":3,"import_edges":2,"tests":1,"unresolved_imports":0},)"
    R"("git_baseline":{"head":"0123abcd","working_paths":["pyproject.toml"],)"
    R"("ignored_python_paths":["build/gen.py"],"index_entries_inspected":7}})";

// ------------------------------------------------------------ encoding

TEST(RecordEncoding, SmallRecordsAreWrittenExactly) {
  // An absent optional is still written as a member with the value null, never left out.
  EXPECT_EQ(compact(write_stored_file_state, StoredFileState{120, std::nullopt}),
            R"({"size":120,"modified_ns":null})");
  EXPECT_EQ(compact(write_located_import, plain_import("pytest", 1, 8)),
            R"({"import":{"kind":"import","module":"pytest"},"location":{"line":1,"column":8}})");
  EXPECT_EQ(compact(write_located_import, from_import("os", "path", 0, 2, 16)),
            R"({"import":{"kind":"from","module":"os","name":"path","level":0},)"
            R"("location":{"line":2,"column":16}})");
  // A null head, an empty list and a zero count are all still written, even though the reader
  // tolerates a missing head and count.
  EXPECT_EQ(compact(write_git_baseline, GitBaseline{std::nullopt, {"pyproject.toml"}, {}, 0}),
            R"({"head":null,"working_paths":["pyproject.toml"],"ignored_python_paths":[],)"
            R"("index_entries_inspected":0})");
  // The only failure variant, written as its snake-case text.
  LocalImportResolution beyond{{}, {}, ResolutionFailure::RelativeBeyondTopLevel};
  EXPECT_EQ(
      compact(write_local_import_resolution, beyond),
      R"({"candidate_modules":[],"resolved_modules":[],"failure":"relative_beyond_top_level"})");
}

// Compares whole records byte for byte against the hand-written texts, so any change in member
// order, spacing or escaping fails here.
TEST(RecordEncoding, WholeRecordsAreWrittenExactly) {
  EXPECT_EQ(encode_stored_file(sample_file()), kSampleFileJson);
  EXPECT_EQ(encode_index_metadata(sample_metadata()), kSampleMetadataJson);
  IndexMetadata without_baseline = sample_metadata();
  without_baseline.git_baseline.reset();
  // An absent baseline becomes a trailing "git_baseline":null rather than a missing member.
  EXPECT_TRUE(encode_index_metadata(without_baseline).ends_with(R"(,"git_baseline":null})"));
}

// A default-built StoredFile gives size 0, a null modified_ns and empty containers, with
// "dependencies" as an empty object and not an array.
TEST(RecordEncoding, FileWithoutImportsHasEmptyContainers) {
  StoredFile file;
  file.path = "a.py";
  file.module = "a";
  file.is_package = true;
  file.content_hash = "00";
  EXPECT_EQ(encode_stored_file(file),
            R"({"path":"a.py","module":"a","is_package":true,"is_test":false,)"
            R"("state":{"size":0,"modified_ns":null},"content_hash":"00",)"
            R"("imports":[],"resolutions":[],"dependencies":{}})");
}

// The keys are inserted out of order. Byte order puts "Upper.py" before "lower.py" because
// uppercase ASCII sorts first, and puts "pkg/a.py" before "pkg/a/b.py" because '.' (0x2E) sorts
// below '/' (0x2F).
TEST(RecordEncoding, DependencyKeysAreInByteOrder) {
  StoredFile file;
  for (const char* key : {"pkg/a/b.py", "pkg/a.py", "lower.py", "Upper.py"}) {
    file.dependencies[key] = {};
  }
  EXPECT_TRUE(encode_stored_file(file).ends_with(
      R"("dependencies":{"Upper.py":[],"lower.py":[],"pkg/a.py":[],"pkg/a/b.py":[]}})"));
}

// Quotes and tab get their short escapes. Non-ASCII UTF-8 bytes pass through unescaped.
TEST(RecordEncoding, TextsAreEscapedAndNonAsciiKept) {
  StoredFile file;
  file.path = "d\xc3\xa9j\xc3\xa0/\"q\".py";
  file.module = "tab\there";
  const std::string json = encode_stored_file(file);
  EXPECT_TRUE(
      json.starts_with("{\"path\":\"d\xc3\xa9j\xc3\xa0/\\\"q\\\".py\",\"module\":\"tab\\there\","))
      << json;
  EXPECT_EQ(encode_json_text("pkg/mod.py"), R"("pkg/mod.py")");
  EXPECT_EQ(encode_json_text("a\x01"), R"("a\u0001")");
}

// UINT64_MAX + 1 is 18446744073709551616. Writing it whole shows the value is not cut to 64 bits
// on its way out.
TEST(RecordEncoding, WideModificationTimesKeepEveryDigit) {
  StoredFileState state{1, kU128Max};
  EXPECT_EQ(compact(write_stored_file_state, state),
            R"({"size":1,"modified_ns":340282366920938463463374607431768211455})");
  state.modified_ns = static_cast<unsigned __int128>(UINT64_MAX) + 1;
  EXPECT_EQ(compact(write_stored_file_state, state),
            R"({"size":1,"modified_ns":18446744073709551616})");
}

// All three puts go into one table inside a single write transaction. Each returned count is the
// key's bytes plus the encoded value's bytes.
TEST(RecordWriters, PutsInsertTheEncodedValueAndCountKeyPlusValueBytes) {
  testing::TempTree tree("kelvon-record-json");
  auto store = Store::open_read_write(tree.path("index.sqlite3"));
  ASSERT_TRUE(store) << store.error();
  auto transaction = store->begin_write();
  ASSERT_TRUE(transaction) << transaction.error();
  auto table = transaction->open_table("t");
  ASSERT_TRUE(table) << table.error();

  const std::string metadata_json = encode_index_metadata(sample_metadata());
  EXPECT_EQ(put_index_metadata(*table, sample_metadata()), 7 + metadata_json.size());
  EXPECT_EQ(put_stored_file(*table, "pkg/app.py", sample_file()), 10 + kSampleFileJson.size());
  // The key "pkg.app" is 7 bytes. The value is the JSON string "pkg/app.py", whose 10 characters
  // plus two quotes make 12 bytes.
  EXPECT_EQ(put_json_text(*table, "pkg.app", "pkg/app.py"), 7u + 12u);

  // value_or(std::nullopt) turns a store failure into an empty optional, so a failed read fails
  // the comparison instead of throwing.
  EXPECT_EQ(table->get("current").value_or(std::nullopt), metadata_json);
  EXPECT_EQ(table->get("pkg/app.py").value_or(std::nullopt), std::string(kSampleFileJson));
  EXPECT_EQ(table->get("pkg.app").value_or(std::nullopt), "\"pkg/app.py\"");
  // A second put under the same key replaces the value.
  EXPECT_EQ(put_json_text(*table, "pkg.app", "b.py"), 7u + 6u);
  EXPECT_EQ(table->get("pkg.app").value_or(std::nullopt), "\"b.py\"");
}

// ------------------------------------------------------------ round trips

TEST(RecordRoundTrip, StoredFilesReadBackEqual) {
  // The cases are the sample, a default record, and the sample with maximal size and a modified_ns
  // that is absent, zero, just past 64 bits or the u128 maximum, plus one record full of odd
  // texts.
  std::vector<StoredFile> files;
  files.push_back(sample_file());
  files.push_back(StoredFile{});
  for (std::optional<unsigned __int128> modified :
       {std::optional<unsigned __int128>{}, std::optional<unsigned __int128>{0},
        std::optional<unsigned __int128>{static_cast<unsigned __int128>(UINT64_MAX) + 1},
        std::optional<unsigned __int128>{kU128Max}}) {
    StoredFile file = sample_file();
    file.state = {UINT64_MAX, modified};
    files.push_back(file);
  }
  StoredFile odd = sample_file();
  // The explicit length of 14 covers "ctl" and 11 bytes that need escaping or are ASCII edge
  // cases, followed by a three-byte and a four-byte UTF-8 sequence.
  odd.path = std::string("ctl\x01\x1f\x7f\b\f\n\r\t\"\\/", 14) + "\xe2\x82\xac\xf0\x9f\x90\x8d.py";
  // Built by count because a string literal would end at the leading NUL byte.
  odd.module = std::string(1, '\0') + "nul";
  // Uses every numeric field at its type's maximum: level at UINT32_MAX, line and column at
  // UINT64_MAX.
  odd.imports.push_back(from_import("m\xc3\xa9", "*", UINT32_MAX, UINT64_MAX, UINT64_MAX));
  odd.resolutions.push_back(
      {odd.imports.back(), {{}, {}, ResolutionFailure::RelativeBeyondTopLevel}});
  // Using the odd path as a dependency key checks that escaping also applies to object keys.
  odd.dependencies[odd.path] = odd.imports;
  files.push_back(odd);

  RecordDecoder decoder;  // one decoder for all, as the store uses it
  for (const StoredFile& file : files) {
    const std::string json = encode_stored_file(file);
    auto decoded = decoder.decode_stored_file(json);
    ASSERT_TRUE(decoded) << decoded.error() << "\n" << json;
    EXPECT_TRUE(stored_file_equals(*decoded, file)) << json;
    // Encoding the decoded record again must reproduce the same bytes, so decoding loses nothing
    // the writer emits.
    EXPECT_EQ(encode_stored_file(*decoded), json);
  }
}

TEST(RecordRoundTrip, MetadataAndJsonTextsReadBackEqual) {
  IndexMetadata metadata = sample_metadata();
  // Variant 0 is the full metadata, variant 1 adds a null head, and variant 2 drops the whole
  // baseline. Each variant builds on the one before it.
  for (int variant = 0; variant < 3; ++variant) {
    if (variant == 1) metadata.git_baseline->head.reset();
    if (variant == 2) metadata.git_baseline.reset();
    auto decoded = decode_index_metadata(encode_index_metadata(metadata));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, metadata);
  }
  for (std::string_view text : {std::string_view("pkg/a.py"), std::string_view(""),
                                std::string_view("\"\\\n\x01\xc3\xa9", 7)}) {
    auto decoded = decode_json_string(encode_json_text(text));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, text);
  }
}

// ------------------------------------------------------------ decoding rules

std::string replace(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A stored file whose one import (and its location) is the part under test.
std::string file_with_import(std::string_view import_json) {
  // "state" omits modified_ns, which the reader accepts. An empty `import_json` gives an empty
  // imports array.
  return std::string(R"({"path":"a.py","module":"a","is_package":false,"is_test":false,)"
                     R"("state":{"size":1},"content_hash":"h","imports":[)") +
         std::string(import_json) + R"(],"resolutions":[],"dependencies":{}})";
}

// Each of these forms must decode, although the writer never produces any of them.
TEST(RecordDecoding, ToleratedForms) {
  const std::string base(kSampleFileJson);
  const struct {
    const char* what;
    std::string json;
  } cases[] = {
      {"surrounding whitespace", " \t\r\n" + base + "\n \t\r"},
      {"members in reverse order",
       R"({"dependencies":{},"resolutions":[],"imports":[],"content_hash":"h",)"
       R"("state":{"modified_ns":null,"size":1},"is_test":false,"is_package":false,)"
       R"("module":"a","path":"a.py"})"},
      {"unknown members holding anything",
       replace(base, R"("is_package":false,)",
               R"("is_package":false,"extra":[1,-2.5e3,{"x":[true,null,"s\n"]},[]],"e2":{},)")},
      {"escaped member name", replace(base, R"("path":)", R"("p\u0061th":)")},
      {"modified_ns missing", replace(base, R"(,"modified_ns":1700000000000000005)", "")},
      {"failure missing", replace(base, R"(,"failure":null}}],"dep)", R"(}}],"dep)")},
      {"whitespace between tokens", replace(base, R"("size":120,)", "\"size\" :\t120 ,\n")},
  };
  // Uses the one-shot decoder, which takes the default of decoding every list.
  for (const auto& c : cases) {
    auto decoded = decode_stored_file(c.json);
    EXPECT_TRUE(decoded) << c.what << ": " << decoded.error();
  }
}

// Each case must decode to `expected`. The later cases show that members not belonging to the
// chosen kind are skipped whatever their value, even when they are repeated, so only a kind's own
// members count as duplicates.
TEST(RecordDecoding, StaticImportForms) {
  const struct {
    std::string_view import_json;
    StaticImport expected;
  } cases[] = {
      {R"({"module":"os","kind":"import"})", {StaticImport::Import{"os"}}},
      {R"({"module":"os","name":[1,{"a":null}],"level":"x","kind":"import"})",
       {StaticImport::Import{"os"}}},
      {R"({"kind":"import","module":"os","level":-1.5,"name":null})", {StaticImport::Import{"os"}}},
      {R"({"kind":"import","module":"os","name":1,"name":{}})", {StaticImport::Import{"os"}}},
      {R"({"kind":"from","name":"x","level":2})", {StaticImport::From{"x", std::nullopt, 2}}},
      {R"({"level":0,"name":"*","module":"m","kind":"from"})", {StaticImport::From{"*", "m", 0}}},
  };
  for (const auto& c : cases) {
    // The location is put first to show that member order does not matter inside a located import.
    const std::string json =
        file_with_import(std::string(R"({"location":{"line":3,"column":4},"import":)") +
                         std::string(c.import_json) + "}");
    auto decoded = decode_stored_file(json);
    ASSERT_TRUE(decoded) << c.import_json << ": " << decoded.error();
    ASSERT_EQ(decoded->imports.size(), 1u);
    EXPECT_EQ(decoded->imports[0].import, c.expected) << c.import_json;
    EXPECT_EQ(decoded->imports[0].location, (SourceLocation{3, 4}));
  }
}

TEST(RecordDecoding, RepeatedDependencyKeyKeepsTheLaterList) {
  const std::string later =
      R"({"import":{"kind":"import","module":"b"},"location":{"line":9,"column":1}})";
  const std::string json = replace(
      file_with_import(""), R"("dependencies":{})",
      R"("dependencies":{"b.py":[{"import":{"kind":"import","module":"b"},"location":{"line":1,"column":1}}],)"
      R"("c.py":[],"b.py":[)" +
          later + "]}");
  auto decoded = decode_stored_file(json);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->dependencies.size(), 2u);
  EXPECT_EQ(decoded->dependencies["b.py"], (std::vector{plain_import("b", 9, 1)}));
}

// Each case must fail with exactly this text. The texts are grouped by the whole document, member
// presence, value types and ranges, skipped members, and the import object.
TEST(RecordDecoding, FailuresNameWhatIsWrong) {
  const std::string base(kSampleFileJson);
  const std::string file = file_with_import("");
  const auto with_import = [](std::string_view import_json) {
    return file_with_import(std::string(R"({"import":)") + std::string(import_json) +
                            R"(,"location":{"line":1,"column":1}})");
  };
  const struct {
    std::string json;
    std::string_view error;
  } cases[] = {
      // the document as a whole
      {"", "EOF while parsing a value"},
      {" \n ", "EOF while parsing a value"},
      {base + "x", "trailing characters"},
      {base + " {}", "trailing characters"},
      {base + "}", "trailing characters"},
      {base + "\f", "trailing characters"},
      {"\xef\xbb\xbf" + base, "invalid JSON structure"},
      {"[]", "invalid type: array, expected an object"},
      {"null", "invalid type: null, expected an object"},
      {base.substr(0, base.size() - 1), "invalid JSON structure"},
      {base.substr(0, 15), "EOF while parsing a string"},
      {replace(base, "pkg/app.py", "pkg/\xff.py"), "invalid UTF-8"},
      {replace(base, "pkg/app.py", "pkg/\\x.py"), "invalid escape in string"},
      {replace(base, "pkg/app.py", "pkg/\\ud800.py"), "invalid escape in string"},
      {replace(base, "pkg/app.py", "pkg/\t.py"), "control character in string"},
      // members
      {replace(base, R"("path":"pkg/app.py",)", ""), "missing field `path`"},
      {replace(replace(base, R"(,"content_hash":"aaaa)", R"(,"other":"aaaa)"), R"("module":)",
               R"("modulo":)"),
       "missing field `module`"},
      {replace(base, R"("module":)", R"("module":"x","module":)"), "duplicate field `module`"},
      {replace(base, R"("size":120,)", R"("size":120,"modified_ns":null,)"),
       "duplicate field `modified_ns`"},
      {replace(base, R"("size":120)", R"("size":1,"size":2)"), "duplicate field `size`"},
      {replace(base, R"("size":120,"modified_ns":1700000000000000005)", ""),
       "missing field `size`"},
      // types and values
      {replace(base, R"("pkg/app.py")", "null"), "invalid type: null, expected a string"},
      {replace(base, R"("is_test":true)", R"("is_test":null)"),
       "invalid type: null, expected a boolean"},
      {replace(base, R"("is_test":true)", R"("is_test":1)"),
       "invalid type: number, expected a boolean"},
      {replace(base, R"("is_test":true)", R"("is_test":tru)"), "invalid literal"},
      {replace(base, R"("size":120)", R"("size":null)"), "invalid type: null, expected u64"},
      {replace(base, R"("size":120)", R"("size":-1)"), "invalid value: integer `-1`, expected u64"},
      {replace(base, R"("size":120)", R"("size":-0)"), "invalid value: integer `-0`, expected u64"},
      {replace(base, R"("size":120)", R"("size":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {replace(base, R"("size":120)", R"("size":1e3)"),
       "invalid type: floating point `1e3`, expected u64"},
      {replace(base, R"("size":120)", R"("size":"120")"), "invalid type: string, expected u64"},
      {replace(base, R"("size":120)", R"("size":18446744073709551616)"),
       "invalid value: integer `18446744073709551616`, expected u64"},
      {replace(base, R"("size":120)", R"("size":0120)"), "invalid number"},
      {replace(base, R"("size":120)", R"("size":12x)"), "invalid number"},
      {replace(base, "1700000000000000005", "340282366920938463463374607431768211456"),
       "invalid value: integer `340282366920938463463374607431768211456`, expected u128"},
      {replace(base, "1700000000000000005", "\"5\""), "invalid type: string, expected u128"},
      {replace(base, "1700000000000000005", "-5"), "invalid value: integer `-5`, expected u128"},
      {replace(base, R"("imports":[)", R"("imports":{"a":1},"x":[)"),
       "invalid type: object, expected an array"},
      {replace(base, R"("dependencies":{)", R"("dependencies":{"b.py":{},)"),
       "invalid type: object, expected an array"},
      {replace(base, R"("failure":null}}],"dep)", R"("failure":"relative"}}],"dep)"),
       "unknown variant `relative`, expected `relative_beyond_top_level`"},
      {replace(base, R"("failure":null}}],"dep)", R"("failure":true}}],"dep)"),
       "invalid type: boolean, expected a string"},
      // unknown members must still be valid JSON
      {replace(base, R"("path":)", R"("x":[1 2],"path":)"), "invalid JSON structure"},
      {replace(base, R"("path":)", R"("x":{"a" 1},"path":)"), "invalid JSON structure"},
      {replace(base, R"("path":)", R"("x":[tru],"path":)"), "invalid literal"},
      {replace(base, R"("path":)", R"("x":nul,"path":)"), "invalid literal"},
      {replace(base, R"("path":)", R"("x":01,"path":)"), "invalid number"},
      {replace(base, R"("path":)", R"("x":"\q","path":)"), "invalid escape in string"},
      {replace(base, R"("path":)",
               "\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"path\":"),
       "recursion limit exceeded"},
      // the import object
      {with_import(R"({"kind":"Import","module":"os"})"),
       "unknown variant `Import`, expected `import` or `from`"},
      {with_import(R"({"module":"os"})"), "missing field `kind`"},
      {with_import(R"({"kind":"import","module":"os","kind":"import"})"), "duplicate field `kind`"},
      {with_import(R"({"kind":"import"})"), "missing field `module`"},
      {with_import(R"({"kind":"import","module":null})"), "invalid type: null, expected a string"},
      {with_import(R"({"kind":5,"module":"os"})"), "invalid type: number, expected a string"},
      {with_import(R"({"kind":"from","level":0})"), "missing field `name`"},
      {with_import(R"({"kind":"from","name":"x"})"), "missing field `level`"},
      {with_import(R"({"name":"x","level":0,"name":"y","kind":"from"})"), "duplicate field `name`"},
      {with_import(R"({"kind":"from","name":"x","level":0,"level":1})"), "duplicate field `level`"},
      {with_import(R"({"name":null,"level":0,"kind":"from"})"),
       "invalid type: null, expected a string"},
      {with_import(R"({"kind":"from","name":"x","level":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_import(R"({"level":-1,"kind":"from","name":"x"})"),
       "invalid value: integer `-1`, expected u32"},
      {with_import(R"({"kind":"import","module":"os","level":1x})"), "invalid number"},
      {with_import(R"({"kind":"from","module":"m","name":"x","level":0,"module":"n"})"),
       "duplicate field `module`"},
      {file_with_import(R"({"import":{"kind":"import","module":"os"}})"),
       "missing field `location`"},
      {file_with_import(R"({"import":{"kind":"import","module":"os"},"location":{"line":1}})"),
       "missing field `column`"},
      {file_with_import("5"), "invalid type: number, expected an object"},
  };
  // A single decoder serves every case, so each failure must leave its reused state fit for the
  // next input.
  RecordDecoder decoder;
  for (const auto& c : cases) {
    auto decoded = decoder.decode_stored_file(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
  // A failure leaves the decoder fit for the next value.
  EXPECT_TRUE(decoder.decode_stored_file(base));
}

// Checks which metadata members may be left out and what they decode to, then checks that the
// other members stay strict.
TEST(RecordDecoding, BaselineAndMetadataMembersThatMayBeMissing) {
  const std::string base(kSampleMetadataJson);
  auto no_count = decode_index_metadata(replace(base, R"(,"index_entries_inspected":7)", ""));
  ASSERT_TRUE(no_count) << no_count.error();
  EXPECT_EQ(no_count->git_baseline->index_entries_inspected, 0u);

  auto no_head = decode_index_metadata(replace(base, R"("head":"0123abcd",)", ""));
  ASSERT_TRUE(no_head) << no_head.error();
  EXPECT_EQ(no_head->git_baseline->head, std::nullopt);

  // Cuts everything from ,"git_baseline" to the end of the text and closes the object with "}".
  auto no_baseline =
      decode_index_metadata(replace(base, base.substr(base.find(R"(,"git_baseline")")), "}"));
  ASSERT_TRUE(no_baseline) << no_baseline.error();
  EXPECT_EQ(no_baseline->git_baseline, std::nullopt);

  const struct {
    std::string json;
    std::string_view error;
  } failures[] = {
      {replace(base, R"("index_entries_inspected":7)", R"("index_entries_inspected":null)"),
       "invalid type: null, expected u64"},
      {replace(base, R"("working_paths":["pyproject.toml"],)", ""),
       "missing field `working_paths`"},
      {replace(base, R"("schema_version":3)", R"("schema_version":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {replace(base, R"("tests":1,)", ""), "missing field `tests`"},
      {replace(base, R"("source_roots":["","src"])", R"("source_roots":["",null])"),
       "invalid type: null, expected a string"},
      {replace(base, R"("generation":4,)", R"("generation":4,"generation":5,)"),
       "duplicate field `generation`"},
  };
  for (const auto& c : failures) {
    auto decoded = decode_index_metadata(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

TEST(RecordDecoding, JsonStringValues) {
  EXPECT_EQ(decode_json_string(" \"a\\tb\\u00e9\" \n").value_or("?"), "a\tb\xc3\xa9");
  const struct {
    std::string_view json;
    std::string_view error;
  } failures[] = {
      {"5", "invalid type: number, expected a string"},
      {"{\"a\":1}", "invalid type: object, expected a string"},
      {"\"a\" \"b\"", "trailing characters"},
      {"\"a", "EOF while parsing a string"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : failures) {
    auto decoded = decode_json_string(c.json);
    ASSERT_FALSE(decoded) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

// Lists not asked for come back empty and are not read, but the record
// must still be whole JSON with every member present once.
TEST(RecordDecoding, ListsNotAskedForArePassedOver) {
  // The lightly decoded record must equal the full decode with its three lists emptied.
  const std::string base(kSampleFileJson);
  auto whole = decode_stored_file(base);
  ASSERT_TRUE(whole) << whole.error();
  RecordDecoder decoder;
  auto light = decoder.decode_stored_file(base, NO_LISTS);
  ASSERT_TRUE(light) << light.error();
  StoredFile expected = *whole;
  expected.imports.clear();
  expected.resolutions.clear();
  expected.dependencies.clear();
  EXPECT_EQ(*light, expected);

  // The stray 7 in imports is an element of the wrong type. It is rejected when imports are
  // decoded, but accepted when the list is only passed over as valid JSON.
  const std::string wrong_list = replace(base, R"("imports":[)", R"("imports":[7,)");
  EXPECT_FALSE(decoder.decode_stored_file(wrong_list));
  EXPECT_TRUE(decoder.decode_stored_file(wrong_list, NO_LISTS));
  // Lists that are passed over must still be present, so a missing list still fails.
  const auto missing =
      decoder.decode_stored_file(replace(base, R"("resolutions":)", R"("other":)"), NO_LISTS);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `resolutions`");
  // A record cut one byte short still fails with NO_LISTS, because the JSON must still be whole.
  EXPECT_FALSE(decoder.decode_stored_file(base.substr(0, base.size() - 1), NO_LISTS));
}

// Every strict prefix of a record fails to decode; no flipped byte may crash
// the reader, and whatever still decodes must encode again.
TEST(RecordDecoding, TruncatedAndCorruptedValues) {
  // Every strict prefix, from the empty text up to one byte short, must be rejected.
  const std::string json(kSampleFileJson);
  RecordDecoder decoder;
  for (size_t length = 0; length < json.size(); ++length) {
    EXPECT_FALSE(decoder.decode_stored_file(std::string_view(json).substr(0, length)))
        << "prefix of " << length;
  }
  for (size_t at = 0; at < json.size(); ++at) {
    // Since every byte of the sample is ASCII, XOR 0x20 changes the case of letters, and XOR 0x80
    // leaves a lone high byte that is not valid UTF-8.
    for (unsigned char flip : {0x01, 0x20, 0x80}) {
      std::string corrupt = json;
      corrupt[at] = static_cast<char>(corrupt[at] ^ flip);
      if (auto decoded = decoder.decode_stored_file(corrupt)) {
        // Anything that still decodes after a flip must be encodable and decodable again.
        EXPECT_TRUE(decoder.decode_stored_file(encode_stored_file(*decoded)));
      }
    }
  }
}

}  // namespace
}  // namespace kelvon::index
