// Shared helpers for tests on a real X display: spinning the main loop until a condition holds,
// running X tools, reading window geometry.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "bw/testing/command.hpp"

namespace bw::host::testing {

// Spins the default main context until `done` holds or `limit` passes; true when it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A ticking source wakes the loop so the deadline is checked even when nothing happens.
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

using bw::testing::run_output;

// Runs a shell command while the main loop goes on, so the program under test can react to
// what the command does (a drag needs the window to answer while the pointer moves).
inline int run(const std::string& command) {
  std::atomic<bool> done{false};
  int status = -1;
  std::thread worker([&] {
    status = std::system(command.c_str());
    done = true;
  });
  wait_until([&] { return done.load(); }, std::chrono::seconds(30));
  worker.join();
  return status;
}

}  // namespace bw::host::testing
