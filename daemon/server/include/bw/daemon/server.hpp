// The daemon's Unix-socket server: one JSON line per request, any number of clients at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "bw/daemon/change_feed.hpp"
#include "bw/daemon/history_service.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

// The version the daemon answers "ping" with; 5 and above take leases.
inline constexpr std::uint32_t kDaemonVersion = 5;

struct ServerConfig {
  std::filesystem::path socket_path;
  // A listening socket at socket_path handed over by the service manager (socket activation).
  // The server accepts on it and leaves the socket file alone: it belongs to the service
  // manager, which keeps listening after the daemon ends.
  int listen_fd = -1;
  // A connection that holds neither a lease nor a subscription is closed when it sends no
  // request for this long.
  std::chrono::milliseconds idle_timeout{30'000};
  // A longer request line is answered with an error and the connection closed.
  std::size_t max_line_bytes = std::size_t{1} << 20;
  // Lines waiting to be written to one client; a subscriber that falls this far behind is
  // dropped rather than allowed to hold up the others or grow without bound.
  std::size_t max_queued_lines = 1024;
  // Bytes waiting for one client behind the answer being written (which may be of any size).
  std::size_t max_queued_bytes = std::size_t{64} << 20;
  // After requests or changes of the history, the heap's free pages go back to the system once
  // the daemon has been quiet this long.
  std::chrono::milliseconds trim_when_quiet_for{2'000};
  // Worker threads of the server (the thread calling run() included).
  std::size_t threads = 2;
  // SIGTERM and SIGINT stop the server.
  bool stop_on_signals = true;
};

class Server {
 public:
  // Binds the socket (owner-only, a stale file replaced), or takes over listen_fd, and starts
  // accepting once run() runs.
  // The caller must hold the instance lock, so a socket file found at the path is stale.
  static Result<std::unique_ptr<Server>> start(ServerConfig config, HistoryService& history,
                                               ChangeFeed& feed);
  ~Server();  // closes every connection and removes the socket file it bound
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until stop() or a signal. Blocks the calling thread, which becomes one of the workers.
  void run();
  // Any thread.
  void stop() noexcept;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bw::daemon
