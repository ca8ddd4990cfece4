/*
 * Tests the readers that turn Git's NUL-separated output into GitChange lists or GitErrors, and
 * the per-path check they share. check_cases feeds each Case's bytes to a reader and compares
 * either the whole change list or the error. The helpers above it build the expected errors, so
 * each case states its outcome in one line.
 */
#include "git/name_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/git_change_values.h"

namespace kelvon::git {
namespace {

using namespace std::string_literals;
using testing::added;
using testing::deleted;
using testing::modified;
using testing::renamed;

// The activity words each reader puts in its non-UTF-8 error. Expected errors must use the same
// words, since whole messages are compared.
constexpr char CHANGED[] = "reading changed files";
constexpr char UNTRACKED[] = "reading untracked files";

// `field` is the index of the failing record's status field, counted from 0 across the whole
// output.
GitError malformed(uint64_t field) { return GitError{GitError::MalformedNameStatus{field}}; }
GitError non_utf8(std::string activity, std::string what) {
  return GitError{GitError::NonUtf8Output{std::move(activity), std::move(what)}};
}
GitError unsafe(std::string path) { return GitError{GitError::UnsafePath{std::move(path)}}; }

// A reader's input and either the changes it gives or the error it fails
// with (the variant and every field it carries, through its message).
struct Case {
  const char* name;
  std::string input;
  std::vector<GitChange> changes;
  std::optional<GitError> error = std::nullopt;
};

// Reader is any callable taking the input bytes and returning the expected change list or error;
// parse_name_status and collect_untracked_changes both fit.
template <typename Reader>
void check_cases(const std::vector<Case>& cases, Reader read) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::expected<std::vector<GitChange>, GitError> result = read(c.input);
    if (c.error) {
      // A failing ASSERT returns from check_cases, so the cases after it in the list do not run.
      // The streamed value is only printed on failure, when the result does hold one.
      ASSERT_FALSE(result.has_value()) << ::testing::PrintToString(*result);
      // Comparing the variant index catches an error of another kind whose message happens to read
      // the same; comparing the displayed text then covers every field it carries.
      EXPECT_EQ(result.error().value.index(), c.error->value.index());
      EXPECT_EQ(display_git_error(result.error()), display_git_error(*c.error));
    } else {
      // error() is only evaluated when the assertion fails, that is, when the result holds an
      // error.
      ASSERT_TRUE(result.has_value()) << display_git_error(result.error());
      EXPECT_EQ(*result, c.changes);
    }
  }
}

// A and D give additions and deletions; B, M, T, U and X all give modifications. A score after the
// letter is ignored, and a copy yields only an addition of its second path. An empty field stops
// the parse quietly, keeping the records read so far.
TEST(ParseNameStatus, RecordsAndTheirEnds) {
  check_cases(
      {
          {"empty output", ""s, {}},
          {"one record", "M\0a.py\0"s, {modified("a.py")}},
          {"no NUL after the last path", "M\0a.py"s, {modified("a.py")}},
          {"every plain letter",
           "A\0a\0B\0b\0M\0m\0T\0t\0U\0u\0X\0x\0D\0d\0"s,
           {added("a"), modified("b"), modified("m"), modified("t"), modified("u"), modified("x"),
            deleted("d")}},
          {"a score after the letter is ignored",
           "M100\0a.py\0D050\0b.py\0"s,
           {modified("a.py"), deleted("b.py")}},
          {"rename: new path, old path kept", "R100\0a.py\0b.py\0"s, {renamed("a.py", "b.py")}},
          {"copy: only the destination", "C075\0a.py\0b.py\0"s, {added("b.py")}},
          {"rename whose new path ends the output", "R090\0a.py\0b.py"s, {renamed("a.py", "b.py")}},
          {"output order kept",
           "M\0z.py\0A\0a.py\0R100\0m.py\0b.py\0D\0c.py\0"s,
           {modified("z.py"), added("a.py"), renamed("m.py", "b.py"), deleted("c.py")}},
          {"doubled NUL stops the parse", "M\0a.py\0\0D\0b.py\0"s, {modified("a.py")}},
          {"NUL first stops at once", "\0M\0a.py\0"s, {}},
          {"a newline in a path", "M\0a\nb.py\0"s, {modified("a\nb.py")}},
          {"a \".\" inside a path", "M\0a/./b.py\0"s, {modified("a/./b.py")}},
          {"a name starting with dots", "M\0.hidden/..a.py\0"s, {modified(".hidden/..a.py")}},
      },
      parse_name_status);
}

// The field index is that of the failing record's status: 2 fields per
// plain record before it, 3 per rename or copy.
TEST(ParseNameStatus, MalformedOutputNamesTheRecordsField) {
  // Worked count for "counting past plain records and a rename": M and a.py are fields 0–1, D and
  // b.py 2–3, R090 and its two paths 4–6, X and e.py 7–8. That puts the lowercase q at 9.
  check_cases(
      {
          {"status without NUL", "M"s, {}, malformed(0)},
          {"status without NUL after a record", "A\0a.py\0M"s, {}, malformed(2)},
          {"unknown letter Q", "Q\0a.py\0"s, {}, malformed(0)},
          {"lowercase m", "m\0a.py\0"s, {}, malformed(0)},
          {"a digit", "1\0a.py\0"s, {}, malformed(0)},
          {"a non-ASCII letter", "\xc3\x89\0a.py\0"s, {}, malformed(0)},
          {"counting past plain records and a rename",
           "M\0a.py\0D\0b.py\0R090\0c.py\0d.py\0X\0e.py\0q\0f.py\0"s,
           {},
           malformed(9)},
          {"counting past a copy", "C100\0a.py\0b.py\0Z\0c.py\0"s, {}, malformed(3)},
          {"rename whose old path ends the output", "R100\0a.py"s, {}, malformed(0)},
          {"rename whose old path ends the output, later",
           "M\0a.py\0R100\0b.py"s,
           {},
           malformed(2)},
          {"copy whose source ends the output", "A\0x\0A\0y\0C050\0a.py"s, {}, malformed(4)},
      },
      parse_name_status);
}

// Per record: status encoding, status end, first path, letter, second path.
TEST(ParseNameStatus, ChecksComeInOrder) {
  // Because encoding comes first, an unterminated status is still reported as non-UTF-8. Because
  // the first path is checked before the letter, Q with an unsafe path fails as unsafe, not
  // malformed. A rename's unsafe old path wins over a bad new one.
  check_cases(
      {
          {"non-UTF-8 status", "M\xff\0a.py\0"s, {}, non_utf8(CHANGED, "status")},
          {"non-UTF-8 before unterminated", "M\xff"s, {}, non_utf8(CHANGED, "status")},
          {"non-UTF-8 path", "M\0a\xff.py\0"s, {}, non_utf8(CHANGED, "path")},
          {"first path before the letter", "Q\0../a.py\0"s, {}, unsafe("../a.py")},
          {"bad path ends it after good records",
           "M\0a.py\0D\0/etc/passwd\0"s,
           {},
           unsafe("/etc/passwd")},
          {"rename: old path checked first", "R100\0../a.py\0\xff\0"s, {}, unsafe("../a.py")},
          {"rename: new path", "R100\0a.py\0../b.py\0"s, {}, unsafe("../b.py")},
          {"copy: new path", "C100\0a.py\0b\xfe\0"s, {}, non_utf8(CHANGED, "path")},
      },
      parse_name_status);
}

// Accepted: the empty string, doubled slashes, an inner "./" and names that merely begin with
// dots. Rejected: any ".." component, a leading "/", and a leading "." component. An accepted path
// keeps its bytes unchanged.
TEST(ParseGitPath, KeepsPlainRelativePathsOnly) {
  struct PathCase {
    std::string bytes;
    bool safe;
  };
  const std::vector<PathCase> cases = {
      {"", true},         {"a.py", true},     {"pkg/sub/a.py", true}, {"a//b.py", true},
      {"a/./b.py", true}, {".hidden", true},  {"..a.py", true},       {"a..b/c.py", true},
      {"a\nb", true},     {"a\\..\\b", true},  // a backslash is a name byte on Linux
      {"..", false},      {"../a.py", false}, {"a/../b.py", false},   {"a/..", false},
      {"/a.py", false},   {"//a.py", false},  {".", false},           {"./a.py", false},
      {".//a.py", false},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    auto path = parse_git_path(c.bytes, "testing");
    if (c.safe) {
      ASSERT_TRUE(path.has_value()) << display_git_error(path.error());
      EXPECT_EQ(path->native(), c.bytes);
    } else {
      ASSERT_FALSE(path.has_value());
      // The message quotes the rejected bytes exactly as given.
      EXPECT_EQ(display_git_error(path.error()),
                "Git returned unsafe repository path `" + c.bytes + "`");
    }
  }
}

TEST(ParseGitPath, NonUtf8NamesTheCallersActivity) {
  // The last input also contains "..", yet the message is about encoding: the encoding check runs
  // before the safety check.
  for (const std::string& bytes : {"\xff"s, "a/\xc0\xaf.py"s, "\xed\xa0\x80.py"s, "../\xff"s}) {
    auto path = parse_git_path(bytes, "reading something");
    ASSERT_FALSE(path.has_value()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(display_git_error(path.error()),
              "Git returned non-UTF-8 path while reading something");
  }
}

// Every non-empty piece becomes an addition, in listing order. The first bad piece decides the
// error, whichever kind it is.
TEST(CollectUntrackedChanges, PiecesBecomeAdditions) {
  check_cases(
      {
          {"empty listing", ""s, {}},
          {"two files", "new.py\0notes.md\0"s, {added("new.py"), added("notes.md")}},
          {"no final NUL", "a.py\0b.py"s, {added("a.py"), added("b.py")}},
          {"empty pieces skipped", "\0\0a.py\0\0\0b.py\0\0"s, {added("a.py"), added("b.py")}},
          {"first bad piece fails: unsafe", "a.py\0../x.py\0\xff\0"s, {}, unsafe("../x.py")},
          {"first bad piece fails: non-UTF-8",
           "a.py\0\xff\0../x.py\0"s,
           {},
           non_utf8(UNTRACKED, "path")},
          {"absolute", "/tmp/a.py\0"s, {}, unsafe("/tmp/a.py")},
      },
      collect_untracked_changes);
}

}  // namespace
}  // namespace kelvon::git
