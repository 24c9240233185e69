// One daemon per storage root: an advisory lock file, and a ping to see the one that holds it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Holds flock() on the lock file for as long as it lives; the kernel releases it when the
// process dies, so a crash never leaves a stale lock behind.
class InstanceLock {
 public:
  // Takes the lock without waiting. None when another process holds it.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& lock_file);
  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Sends "ping" on the socket and waits for a "pong"; answers its version. Blocking; any thread.
Result<std::uint32_t> ping_daemon(const std::filesystem::path& socket_path,
                                  std::chrono::milliseconds timeout);

}  // namespace bw::daemon
