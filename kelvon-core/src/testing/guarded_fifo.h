// Test support: a FIFO that no test can hang on. Should the code under test
// open it for reading and wait for a writer, the guard opens it for writing
// after a grace period and closes it again, so the waiting open returns and
// its read ends at once with nothing read: the test then fails on the
// answer instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kelvon::testing {

class GuardedFifo {
 public:
  explicit GuardedFifo(std::filesystem::path path,
                       std::chrono::milliseconds grace = std::chrono::seconds(5))
      : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    watcher_ = std::thread([this, grace] { watch(grace); });
  }
  ~GuardedFifo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  bool made() const { return made_; }
  // Whether some reader had to be let go.
  bool released_a_reader() const { return released_; }

 private:
  void watch(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, grace, [this] { return stopping_; })) return;
    while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stopping_; })) {
      // Without a reader waiting this fails with ENXIO and disturbs nothing.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        released_ = true;
      }
    }
  }

  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace kelvon::testing
