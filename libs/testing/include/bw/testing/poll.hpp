// Waiting for something another process or thread does, with a deadline.
#pragma once

#include <chrono>
#include <thread>

namespace bw::testing {

// Checks `done` every `interval` until it holds or `limit` has passed; true when it held.
template <class F>
bool poll_until(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace bw::testing
