// Every duration the daemon link waits for, one struct per activity, with the program's values
// as defaults. Tests shorten them.
#pragma once

#include <chrono>

namespace bw::client {

using namespace std::chrono_literals;

// Reaching the daemon's socket, with attempts spaced by `retry_interval` until `timeout` ends.
struct ConnectConfig {
  std::chrono::steady_clock::duration timeout = 5s;
  std::chrono::steady_clock::duration retry_interval = 50ms;
};

// One history request on its own connection.
struct HistoryConfig {
  ConnectConfig connect;
  // A daemon that accepted the request but never answers fails the request after this long
  // instead of leaving the caller waiting for ever.
  std::chrono::steady_clock::duration answer_timeout = 30s;
};

// The lease keeper's cycle.
struct LeaseConfig {
  // Waiting for a freshly started daemon to open its socket.
  ConnectConfig connect_after_spawn;
  // Pause after an error or a dropped lease.
  std::chrono::steady_clock::duration retry_pause = 2s;
  // Pause while an always-on daemon of an older version answers.
  std::chrono::steady_clock::duration legacy_pause = 30s;
};

// The clipboard change relay's cycle.
struct RelayConfig {
  ConnectConfig connect;
  // Pause after every ended subscription and every failed connection.
  std::chrono::steady_clock::duration pause = 2s;
};

}  // namespace bw::client
