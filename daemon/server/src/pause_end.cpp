#include "pause_end.hpp"

#include <asio/post.hpp>
#include <chrono>
#include <variant>

namespace bw::daemon {

PauseEnd::PauseEnd(asio::io_context& io, HistoryService& history)
    : strand_(asio::make_strand(io)), timer_(strand_), history_(history) {}

void PauseEnd::watch(const protocol::Response& answer) {
  const auto* status = std::get_if<protocol::response::Status>(&answer);
  if (!status || status->recording || !status->paused_until) return;
  const auto at =
      std::chrono::system_clock::time_point(std::chrono::seconds(*status->paused_until));
  // The timer is only touched on its strand; a later pause replaces the wait.
  asio::post(strand_, [this, at] {
    timer_.expires_at(at);
    timer_.async_wait([this](std::error_code ec) {
      // The gate ends the pause once its time has come; asking it is enough.
      if (!ec) history_.status();
    });
  });
}

}  // namespace bw::daemon
