// Watching PRIMARY, the selection a program holds while text is selected in it, on a connection
// and a thread of its own. A selection is read once it has settled (a drag takes it many times
// over), as text only, and handed on like a copy; one marked secret is skipped. The daemon never
// takes PRIMARY, so every owner is another program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bw/daemon/port/delivery_queue.hpp"
#include "bw/daemon/port/event_fd.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"
#include "x_display.hpp"

namespace bw::daemon {

class PrimaryWatch {
 public:
  // `found` takes each selection read, on the watch thread.
  PrimaryWatch(std::unique_ptr<XConnection> x, int xfixes_event_base, const PortOptions& options,
               std::function<void(RawCapture)> found);
  // Stops and joins the watch thread.
  ~PrimaryWatch();
  PrimaryWatch(const PrimaryWatch&) = delete;
  PrimaryWatch& operator=(const PrimaryWatch&) = delete;

  // Asks the server for changes of PRIMARY's owner and starts the watch thread. The thread that
  // sets the port up.
  Status start();
  // Whether the connection broke. Any thread.
  bool lost() const noexcept { return x_->lost(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Window owner = None;
    Time time = CurrentTime;
    Clock::time_point settled{};
  };

  void run();
  // Takes the owner changes queued on the connection into pending_.
  void take_events();
  void read(const Pending& selection);
  // The value of `target` from the owner, or nothing (refused, too slow, too large, or the
  // selection changed hands meanwhile).
  std::optional<PropertyValue> convert(Atom target, Time when);
  void note(std::string_view level, std::string_view message) const {
    if (options_.log) options_.log(level, message);
  }

  // The watch thread's alone once it runs; the destructor uses it again after the thread ended.
  std::unique_ptr<XConnection> x_;
  Window window_ = None;
  // Read-only once constructed.
  const int xfixes_event_base_;
  const PortOptions& options_;  // the port's, outliving the watch
  const std::function<void(RawCapture)> found_;
  // Watch thread.
  std::optional<Pending> pending_;
  // The destructor signals, the watch thread waits on them.
  EventFd wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bw::daemon
