// Handing finished copies to the daemon, in the order they were made, on a thread of its own: the
// daemon's handler stores the copy (a synchronous commit), and the X thread must stay free to ask
// the next owner for its copy before that one is replaced too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bw/daemon/clipboard_port.hpp"
#include "selection_reader.hpp"
#include "x_display.hpp"

namespace bw::daemon {

class DeliveryQueue {
 public:
  using Note = std::function<void(std::string_view level, std::string_view message)>;

  // `lookup_x` (may be missing) asks which program made a copy; without it copies go unnamed.
  DeliveryQueue(std::unique_ptr<XConnection> lookup_x, ClipboardEvents events, Note note);
  // Hands on what is queued, then stops the delivery thread.
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Queue a copy as read, or the news that the clipboard lost its owner. Any thread.
  void push_capture(RawCapture capture);
  void push_owner_gone();
  // A connection to the server that came back; the delivery thread takes it for its next lookup.
  // Any thread.
  void replace_lookup(std::unique_ptr<XConnection> lookup_x);
  // Whether the calling thread is the delivery thread inside on_owner_gone. Any thread.
  bool answering_owner_gone() const noexcept {
    return owner_gone_caller_.load() == std::this_thread::get_id();
  }

 private:
  struct Delivery {
    std::optional<RawCapture> capture;  // nothing: the owner went away
  };

  void run();
  // Which program made a copy. Asked right after its copy was read, which is almost always while
  // it still runs; the questions take several round trips, hence the connection of our own.
  std::optional<std::string> source_app(Window owner);

  // Delivery thread only.
  std::unique_ptr<XConnection> lookup_x_;
  // Read-only once constructed; called on the delivery thread.
  const ClipboardEvents events_;
  const Note note_;
  // Set by the delivery thread around on_owner_gone, read by any thread.
  std::atomic<std::thread::id> owner_gone_caller_{};
  // Any thread pushes, the delivery thread takes.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Delivery> queue_;
  std::unique_ptr<XConnection> new_lookup_x_;  // after a reconnect, until the thread takes it
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace bw::daemon
