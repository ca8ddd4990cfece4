#include "git/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kelvon::git {

namespace {

// Owns one descriptor; closing twice is what leaks into the wrong child.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

std::expected<void, int> open_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec on both ends: the child gets its copy through dup2,
  // which clears the flag, and no other child ever inherits these.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

// This process's environment with each override replacing its NAME= entry
// or added at the end. The strings live in `storage`.
std::vector<char*> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides,
    std::vector<std::string>& storage) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    storage.emplace_back(*entry);
  }
  for (const auto& [name, value] : overrides) {
    std::string assignment = name + "=" + value;
    bool replaced = false;
    for (std::string& existing : storage) {
      if (existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
          existing[name.size()] == '=') {
        existing = assignment;
        replaced = true;
      }
    }
    if (!replaced) storage.push_back(std::move(assignment));
  }
  std::vector<char*> pointers;
  pointers.reserve(storage.size() + 1);
  for (std::string& s : storage) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes as data comes until both report end of file. Polling
// both at once is what keeps a child that fills one pipe from blocking.
std::expected<void, int> drain(Descriptor& out, std::string& out_text, Descriptor& err,
                               std::string& err_text) {
  char buffer[65536];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    Descriptor* owners[2];
    std::string* sinks[2];
    if (out.get() >= 0) {
      fds[count] = pollfd{out.get(), POLLIN, 0};
      owners[count] = &out;
      sinks[count++] = &out_text;
    }
    if (err.get() >= 0) {
      fds[count] = pollfd{err.get(), POLLIN, 0};
      owners[count] = &err;
      sinks[count++] = &err_text;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        owners[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(errno);
      }
    }
  }
  return {};
}

std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

}  // namespace

std::expected<ChildOutput, int> run_child_process(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment_overrides) {
  std::vector<std::string> argument_storage;
  argument_storage.reserve(arguments.size() + 1);
  argument_storage.push_back(program);
  argument_storage.insert(argument_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : argument_storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment_storage;
  std::vector<char*> envp = child_environment(environment_overrides, environment_storage);

  Pipe out;
  Pipe err;
  if (auto opened = open_pipe(out); !opened) return std::unexpected(opened.error());
  if (auto opened = open_pipe(err); !opened) return std::unexpected(opened.error());

  FileActions actions;
  int rc =
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  if (rc != 0) return std::unexpected(rc);

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);

  // Only the child may hold the write ends, or the reads never see the end.
  out.write.reset();
  err.write.reset();

  ChildOutput result;
  auto drained = drain(out.read, result.standard_output, err.read, result.standard_error);
  // Reap the child whatever happened to the pipes, so no zombie is left.
  out.read.reset();
  err.read.reset();
  auto status = wait_for(pid);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  return result;
}

}  // namespace kelvon::git
