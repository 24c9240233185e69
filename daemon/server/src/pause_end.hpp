// Ends a timed pause at its time even when nothing else happens then, so that the log and the
// kept state say so when it happens rather than at the next copy.
#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/system_timer.hpp>
#include <cstdint>
#include <optional>

#include "bw/daemon/history_service.hpp"

namespace bw::daemon {

class PauseEnd {
 public:
  PauseEnd(asio::io_context& io, HistoryService& history);

  // Looks at the answer of a recording request: a pause until a time is ended at that time.
  // Any thread.
  void watch(const protocol::Response& answer);

 private:
  asio::strand<asio::io_context::executor_type> strand_;
  asio::system_timer timer_;
  HistoryService& history_;
};

}  // namespace bw::daemon
