// Hands the heap's free pages back to the system once the daemon has been quiet for a moment
// after work.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>

namespace bw::daemon {

// A large copy captured, a copy of many entries or a long answer leaves free pages in the heap
// of whichever thread did the work, and the allocator keeps them (it returns only the top of a
// heap, and only past its threshold). Left alone, a daemon that once took a few large copies
// would keep their peak resident for good. Trimming only after a quiet moment keeps the heap
// warm while someone types a search, which asks for one list after another.
class QuietTrim {
 public:
  using Clock = std::chrono::steady_clock;

  QuietTrim(asio::io_context& io, std::chrono::milliseconds quiet);

  // Any thread; cheap enough for every request.
  void note_work() noexcept;

 private:
  void arm(Clock::duration wait);
  void on_timer();

  std::chrono::milliseconds quiet_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  std::atomic<Clock::rep> last_work_{0};
  std::atomic<bool> armed_{false};
};

}  // namespace bw::daemon
