// An eventfd that wakes a thread blocked in poll(); closed with its owner.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace bw::daemon {

class EventFd {
 public:
  EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  bool valid() const noexcept { return fd_ >= 0; }
  int get() const noexcept { return fd_; }
  // Wakes the waiting thread. Any thread.
  void signal() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
  }
  // Takes the pending wake-ups, so the next poll() waits again. The waiting thread.
  void clear() const noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

}  // namespace bw::daemon
