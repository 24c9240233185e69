// Handing finished copies to the daemon, in the order they were made, on a thread of its own: the
// daemon's handler stores the copy (a synchronous commit), and the port's own thread must stay
// free to read the next copy before that one is replaced too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port/clip_formats.hpp"
#include "bw/daemon/port_options.hpp"

namespace bw::daemon {

// A copy as the port read it, before text repair and picture conversion.
struct RawCapture {
  std::optional<ClipFiles> files;  // set for files (decoded by the port's thread: it is cheap)
  CaptureFormat format = CaptureFormat::Utf8Text;
  std::string target;
  std::string bytes;
  // The port's handle on the program that made the copy (an X window), for naming it; 0: none.
  std::uint64_t owner = 0;
};

class DeliveryQueue {
 public:
  // Which program made a copy, from its owner handle. Called on the delivery thread.
  using NameSource = std::function<std::optional<std::string>(std::uint64_t owner)>;

  // Without `name_source` copies go unnamed.
  DeliveryQueue(ClipboardEvents events, PortNote note, NameSource name_source = {});
  // Hands on what is queued, then stops the delivery thread.
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Queue a copy as read, or the news that the clipboard lost its owner. Any thread.
  void push_capture(RawCapture capture);
  void push_owner_gone();
  // Whether the calling thread is the delivery thread inside on_owner_gone. Any thread.
  bool answering_owner_gone() const noexcept {
    return owner_gone_caller_.load() == std::this_thread::get_id();
  }

 private:
  struct Delivery {
    std::optional<RawCapture> capture;  // nothing: the owner went away
  };

  void run();
  void deliver(Delivery& next);

  // Read-only once constructed; called on the delivery thread.
  const ClipboardEvents events_;
  const PortNote note_;
  const NameSource name_source_;
  // Set by the delivery thread around on_owner_gone, read by any thread.
  std::atomic<std::thread::id> owner_gone_caller_{};
  // Any thread pushes, the delivery thread takes.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Delivery> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace bw::daemon
