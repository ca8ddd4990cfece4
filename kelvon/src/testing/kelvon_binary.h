// Test support: the built kelvon binary run as a child process, its
// streams and exit status captured. Only the kelvon_cli_test binary
// includes it; KELVON_BINARY is its path.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kelvon::testing {

using Args = std::vector<std::string>;

// What the child's standard output or error is connected to.
enum class Sink { Captured, Closed, BrokenPipe };

struct Spawn {
  Sink out = Sink::Captured;
  Sink err = Sink::Captured;
  std::string argv0 = KELVON_BINARY;
  std::filesystem::path cwd{};  // empty: this process's
  // NAME=VALUE entries that replace or add to this process's environment.
  std::vector<std::string> env{};
  // Captured pipes left non-blocking on the child's side, as some parents
  // hand them over, and read with this pause before each read, so that
  // the child finds them full.
  bool non_blocking = false;
  std::chrono::milliseconds read_pause{0};
};

struct Finished {
  int status = -1;  // exit status, or -signal when killed
  std::string out;
  std::string err;
};

inline std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || name_of(o) == name_of(text);
    if (!replaced) env.emplace_back(text);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

inline Finished run_kelvon(const Args& args, const Spawn& how = {}) {
  std::array<int, 2> out_pipe{-1, -1};
  std::array<int, 2> err_pipe{-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!how.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
  auto connect = [&](Sink sink, std::array<int, 2>& fds, int target) {
    if (sink == Sink::Closed) {
      posix_spawn_file_actions_addclose(&actions, target);
      return;
    }
    EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0);
    if (how.non_blocking) {
      EXPECT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], target);
  };
  connect(how.out, out_pipe, STDOUT_FILENO);
  connect(how.err, err_pipe, STDERR_FILENO);
  // A reader that is gone before the child writes.
  for (auto [sink, fds] : {std::pair{how.out, &out_pipe}, std::pair{how.err, &err_pipe}}) {
    if (sink == Sink::BrokenPipe) {
      close((*fds)[0]);
      (*fds)[0] = -1;
    }
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(how.argv0.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_texts = child_environment(how.env);
  std::vector<char*> envp;
  for (std::string& entry : env_texts) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, KELVON_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {out_pipe[1], err_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
  Finished run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << KELVON_BINARY;
    for (int fd : {out_pipe[0], err_pipe[0]}) {
      if (fd >= 0) close(fd);
    }
    return run;
  }

  std::vector<std::pair<int, std::string*>> open = {{out_pipe[0], &run.out},
                                                    {err_pipe[0], &run.err}};
  std::erase_if(open, [](const auto& entry) { return entry.first < 0; });
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (const auto& entry : open) fds.push_back({entry.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      if (how.read_pause.count() > 0) std::this_thread::sleep_for(how.read_pause);
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        open[i].second->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  return run;
}

}  // namespace kelvon::testing
