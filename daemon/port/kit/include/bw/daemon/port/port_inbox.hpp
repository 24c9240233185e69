// What other threads hand a port's own thread: offers to apply or withdraw, wake-ups and the stop
// that ends it. The port's thread waits in poll() on wake_fd() beside its connection to the
// display.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port/event_fd.hpp"
#include "bw/daemon/port/offer_ticket.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

class PortInbox {
 public:
  // The failures a caller of submit() gets, in the port's own words.
  struct Texts {
    std::string stopped;    // the port is stopping
    std::string lost;       // the connection to the display is lost
    std::string timed_out;  // the port's thread did not take the offer in time
  };
  // An offer to apply, or none: the last offer is withdrawn.
  using Apply = std::function<Status(std::optional<Offer> offer, bool only_if_unowned)>;

  explicit PortInbox(Texts texts) : texts_(std::move(texts)) {}

  const Texts& texts() const noexcept { return texts_; }
  // Whether the wake-up event could be made; a port does not start without it. Any thread.
  bool valid() const noexcept { return wake_.valid(); }
  int wake_fd() const noexcept { return wake_.get(); }
  // Wakes the port's thread. Any thread.
  void wake() const noexcept { wake_.signal(); }
  // Takes the pending wake-ups. The port's thread.
  void clear_wake() const noexcept { wake_.clear(); }

  // Queues `offer` for the port's thread and waits for its outcome; an offer the thread has not
  // taken within `timeout` is withdrawn. `only_if_unowned`: take the clipboard only if nobody
  // owns it then. Any thread but the port's own.
  // No offer: withdraw ours, in order with the offers before it.
  Status submit(std::optional<Offer> offer, bool only_if_unowned,
                std::chrono::milliseconds timeout);
  // Applies the offers that wait, oldest first; false once the port stops (nothing is applied
  // then). The port's thread.
  bool apply_waiting(const Apply& apply);
  // Fails the offers that wait with `text`. The port's thread, or its owner once that has ended.
  void fail_waiting(const std::string& text);

  // The connection broke: offers fail at once with the lost text until found() is called. False,
  // and nothing changes, when the port is stopping instead. The port's thread.
  bool lost();
  void found();
  // From now on no offer is queued and the port's thread is told to end. Any thread.
  void stop();
  bool stopping() const;
  // Waits `delay` unless the port stops first; false when it stops. The port's thread.
  bool rest(std::chrono::milliseconds delay);

 private:
  struct Pending {
    std::optional<Offer> offer;
    bool only_if_unowned = false;
    std::shared_ptr<OfferTicket> ticket;
  };

  // Read-only once constructed.
  const Texts texts_;
  // Any thread signals, the port's thread waits on it.
  EventFd wake_;
  // Any thread queues, the port's thread takes.
  mutable std::mutex mutex_;
  std::deque<Pending> pending_;
  bool stopping_ = false;
  bool lost_ = false;
};

}  // namespace bw::daemon
