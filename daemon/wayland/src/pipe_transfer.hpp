// The two ends of a clipboard transfer on Wayland: the copying program writes into a pipe whose
// read end we hold, and we write our answer into the pipe a pasting program reads. Both sides are
// non-blocking so that one slow program never holds the Wayland thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace bw::daemon {

using PipeClock = std::chrono::steady_clock;

// Reads one offered format to its end.
class PipeReader {
 public:
  enum class State { Reading, Done, Failed };
  // Opens a pipe; `write_end()` goes to the compositor and is closed by `sent()`. invalid() when
  // no pipe could be made.
  PipeReader();
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  bool invalid() const noexcept { return read_fd_ < 0; }
  int read_fd() const noexcept { return read_fd_; }
  int write_end() const noexcept { return write_fd_; }
  void sent();  // our copy of the write end is closed once the request carrying it was sent
  // Reads what is there; past `limit` bytes the read fails.
  State pump(std::size_t limit);
  State state() const noexcept { return state_; }
  PipeClock::time_point last_progress() const noexcept { return last_progress_; }
  std::string take() { return std::move(bytes_); }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  State state_ = State::Reading;
  std::string bytes_;
  PipeClock::time_point last_progress_ = PipeClock::now();
};

// Writes one answer to a pasting program, then closes its end.
class PipeWriter {
 public:
  PipeWriter(int fd, std::shared_ptr<const std::string> data);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  int fd() const noexcept { return fd_; }
  // Writes what the pipe takes; true once everything was written or the reader went away.
  bool pump();
  PipeClock::time_point started() const noexcept { return started_; }

 private:
  int fd_;
  std::shared_ptr<const std::string> data_;
  std::size_t offset_ = 0;
  PipeClock::time_point started_ = PipeClock::now();
};

}  // namespace bw::daemon
