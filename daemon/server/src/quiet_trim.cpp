#include "quiet_trim.hpp"

#include <malloc.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

namespace bw::daemon {

QuietTrim::QuietTrim(asio::io_context& io, std::chrono::milliseconds quiet)
    : quiet_(quiet), strand_(asio::make_strand(io)), timer_(strand_) {}

void QuietTrim::note_work() noexcept {
  last_work_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  // One wait at a time: whoever arms it owns the timer until its handler has run.
  if (!armed_.exchange(true)) arm(quiet_);
}

void QuietTrim::arm(Clock::duration wait) {
  asio::post(strand_, [this, wait] {
    timer_.expires_after(wait);
    timer_.async_wait(asio::bind_executor(strand_, [this](std::error_code ec) {
      if (!ec) on_timer();
    }));
  });
}

void QuietTrim::on_timer() {
  // Disarmed before last_work_ is read: work noted from here on arms a wait of its own.
  armed_.store(false);
  const Clock::time_point last{Clock::duration{last_work_.load(std::memory_order_relaxed)}};
  const auto since = Clock::now() - last;
  if (since < quiet_) {
    if (!armed_.exchange(true)) arm(quiet_ - since);
    return;
  }
  ::malloc_trim(0);
}

}  // namespace bw::daemon
