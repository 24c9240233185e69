// Runs work on the GTK main thread in the order it was posted, from any thread.
#pragma once

#include <functional>
#include <memory>

namespace bw::host {

class MainQueue {
 public:
  // Main thread: binds the queue to the default main context (the one GTK runs).
  static std::shared_ptr<MainQueue> create();

  // Any thread. `work` runs on the main thread; everything posted runs in posting order, also
  // when posted from the main thread itself (it never runs inline). Work posted after the main
  // loop has ended is dropped with the queue.
  virtual void post(std::function<void()> work) = 0;

  virtual ~MainQueue() = default;
};

}  // namespace bw::host
