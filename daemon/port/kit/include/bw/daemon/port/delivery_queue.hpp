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
#include <vector>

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

// The names a copying program goes by: the one the history shows, and every one it may be known
// by (process name, executable, window class), for the programs the user keeps out.
struct ProgramNames {
  std::optional<std::string> shown;
  std::vector<std::string> all;
};

class DeliveryQueue {
 public:
  // Which program made a copy, from its owner handle. Called on the delivery thread.
  using NameSource = std::function<ProgramNames(std::uint64_t owner)>;

  // Without `name_source` copies go unnamed. Copies by a program going by a name in `ignored`
  // are dropped.
  DeliveryQueue(ClipboardEvents events, PortNote note, NameSource name_source = {},
                std::vector<std::string> ignored = {});
  // Hands on what is queued, then stops the delivery thread.
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Queue a copy as read, or the news that the clipboard lost its owner. Any thread.
  void push_capture(RawCapture capture);
  void push_owner_gone();
  // The copy that `owner` made was read and not handed on (secret, refused, given up): a clear
  // that follows is no longer about the copy handed on before it. Any thread.
  void push_dropped();
  // `owner` set the clipboard to nobody while it still runs: on_owner_cleared when the last copy
  // handed on was its own, nothing otherwise (an empty text from that owner counts the same).
  // Any thread.
  void push_owner_cleared(std::uint64_t owner);
  // Whether the calling thread is the delivery thread inside on_owner_gone. Any thread.
  bool answering_owner_gone() const noexcept {
    return owner_gone_caller_.load() == std::this_thread::get_id();
  }

 private:
  struct Delivery {
    enum class Kind { capture, owner_gone, dropped, owner_cleared } kind = Kind::owner_gone;
    std::optional<RawCapture> capture;
    std::uint64_t owner = 0;  // owner_cleared: who cleared
  };

  void push(Delivery delivery);
  void deliver_capture(RawCapture& raw);

  void run();
  void deliver(Delivery& next);

  // Read-only once constructed; called on the delivery thread.
  const ClipboardEvents events_;
  const PortNote note_;
  const NameSource name_source_;
  const std::vector<std::string> ignored_;
  // The owner handle and name of the last copy handed on, while nothing came after it. Delivery
  // thread.
  std::uint64_t last_owner_ = 0;
  std::optional<std::string> last_name_;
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
