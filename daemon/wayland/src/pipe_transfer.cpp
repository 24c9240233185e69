#include "pipe_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace bw::daemon {

PipeReader::PipeReader() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    state_ = State::Failed;
    return;
  }
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

PipeReader::~PipeReader() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void PipeReader::sent() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

PipeReader::State PipeReader::pump(std::size_t limit) {
  if (state_ != State::Reading) return state_;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(read_fd_, buffer.data(), buffer.size());
    if (n > 0) {
      last_progress_ = PipeClock::now();
      if (bytes_.size() + static_cast<std::size_t>(n) > limit) {
        bytes_.clear();
        return state_ = State::Failed;
      }
      bytes_.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return state_ = State::Done;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return state_;
    return state_ = State::Failed;
  }
}

PipeWriter::PipeWriter(int fd, std::shared_ptr<const std::string> data)
    : fd_(fd), data_(std::move(data)) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

PipeWriter::~PipeWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool PipeWriter::pump() {
  while (offset_ < data_->size()) {
    const ssize_t n = ::write(fd_, data_->data() + offset_, data_->size() - offset_);
    if (n > 0) {
      offset_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    return true;  // the reader went away (EPIPE): nothing more to do
  }
  return true;
}

}  // namespace bw::daemon
