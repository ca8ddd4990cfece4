/*
 * Runs real programs through run_child_process, mostly through `sh -c`. The tests check separate
 * capture of both streams, interleaved output too large for either pipe, exit codes and
 * terminating signals, and ENOENT for an unknown program. They also check empty standard input,
 * arguments passed without a shell, environment overrides and inheritance, and that no descriptor
 * leaks into the child. They rely on a POSIX system with sh, cat, printf, ls and /proc.
 */
#include "git/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvon::git {
namespace {

// The whole script is one argument after -c, so the shell interprets it, not the runner.
std::expected<ChildOutput, int> run_shell(
    const std::string& script,
    const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
  return run_child_process("sh", {"-c", script}, overrides);
}

TEST(ChildProcess, CapturesBothStreamsSeparately) {
  auto result = run_shell("printf out; printf err >&2");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->standard_output, "out");
  EXPECT_EQ(result->standard_error, "err");
}

// Ten megabytes on each pipe, interleaved: a runner that reads one pipe to
// its end before the other deadlocks here.
TEST(ChildProcess, LargeOutputOnBothPipesDoesNotBlock) {
  // Each pass writes 1 MiB of zeros to standard output, then 1 MiB to standard error; ten passes
  // give 10 × 1048576 bytes on each stream, far more than a pipe buffers.
  auto result = run_shell(
      "i=0; while [ $i -lt 10 ]; do "
      "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; i=$((i+1)); done");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->standard_output.size(), 10u * 1048576u);
  EXPECT_EQ(result->standard_error.size(), 10u * 1048576u);
}

TEST(ChildProcess, ReportsExitCodes) {
  // Codes 128 and 255 come from exit, so they must be reported as exit codes with no signal.
  for (int code : {0, 1, 2, 128, 255}) {
    auto result = run_shell("exit " + std::to_string(code));
    ASSERT_TRUE(result.has_value()) << code;
    EXPECT_EQ(result->exit_code, code);
    EXPECT_EQ(result->signal, 0);
    EXPECT_EQ(result->succeeded(), code == 0);
  }
}

TEST(ChildProcess, ReportsTheSignalThatEndedTheChild) {
  // The shell signals itself after writing; output sent before the signal is kept, and exit_code
  // keeps its default of -1.
  auto result = run_shell("printf partial; kill -TERM $$");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->signal, SIGTERM);
  EXPECT_EQ(result->exit_code, -1);
  EXPECT_FALSE(result->succeeded());
  EXPECT_EQ(result->standard_output, "partial");
}

TEST(ChildProcess, MissingProgramIsENOENT) {
  auto result = run_child_process("kelvon-no-such-program-here", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ENOENT);
}

// cat ends at once on an empty input; one left on a terminal or on our
// own pipe would wait.
TEST(ChildProcess, StandardInputIsEmpty) {
  // Standard input is /dev/null, so cat reads end of file at once and exits successfully with no
  // output.
  auto result = run_child_process("cat", {});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->succeeded());
  EXPECT_EQ(result->standard_output, "");
}

TEST(ChildProcess, ArgumentsReachTheChildUnsplitAndUnexpanded) {
  // printf repeats its format for each extra argument, so three arguments give three bracketed
  // fields, each kept whole and literal.
  auto result = run_child_process("printf", {"[%s]", "a b", "$HOME", "*"});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standard_output, "[a b][$HOME][*]");
}

TEST(ChildProcess, OverridesReplaceOrAddEnvironmentEntries) {
  ::setenv("KELVON_TEST_EXISTING", "before", 1);
  ::unsetenv("KELVON_TEST_ADDED");
  // The count of 1 shows the existing entry was replaced in place rather than added a second time.
  auto result = run_shell(
      "printf '%s|%s|%s' \"$KELVON_TEST_EXISTING\" \"$KELVON_TEST_ADDED\" "
      "\"$(env | grep -c '^KELVON_TEST_EXISTING=')\"",
      {{"KELVON_TEST_EXISTING", "after"}, {"KELVON_TEST_ADDED", "new"}});
  ::unsetenv("KELVON_TEST_EXISTING");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standard_output, "after|new|1");
}

TEST(ChildProcess, EnvironmentIsInheritedWithoutOverrides) {
  ::setenv("KELVON_TEST_INHERITED", "yes", 1);
  auto result = run_shell("printf %s \"$KELVON_TEST_INHERITED\"");
  ::unsetenv("KELVON_TEST_INHERITED");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standard_output, "yes");
}

// ls writes one name per line when its output is a pipe.
size_t count_lines(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The child holds what this process lets every child inherit, and nothing
// of the runner's own pipes.
TEST(ChildProcess, NoPipeDescriptorLeaksIntoTheChild) {
  // Counts this process's descriptors without close-on-exec, which a spawned child inherits. In
  // the child, the three standard streams take the places of this process's own, so any extra line
  // beyond the one ls opens would be a leaked pipe end.
  size_t inheritable = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++inheritable;
  }
  auto result = run_child_process("ls", {"/proc/self/fd"});
  ASSERT_TRUE(result.has_value());
  // ls opens one more for the listing itself.
  EXPECT_EQ(count_lines(result->standard_output), inheritable + 1) << result->standard_output;
}

}  // namespace
}  // namespace kelvon::git
