// Reading copies on Wayland: the offers the compositor announces, which of them becomes the
// selection, and each new copy read through pipes (the password-manager hint when offered, then
// the best format, then the next while the ones before it gave nothing). Several copies can be in
// flight; they are handed to the delivery queue in the order they were made. Wayland thread.
#pragma once

#include <poll.h>

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bw/daemon/port/clip_formats.hpp"
#include "bw/daemon/port/delivery_queue.hpp"
#include "bw/daemon/port_options.hpp"
#include "pipe_transfer.hpp"
#include "wayland_connection.hpp"

namespace bw::daemon {

class CopyReader {
 public:
  CopyReader(const WaylandConnection& wl, const PortOptions& options, DeliveryQueue& delivery);
  // Destroys the offers it holds; copies not handed on yet are given up.
  ~CopyReader();
  CopyReader(const CopyReader&) = delete;
  CopyReader& operator=(const CopyReader&) = delete;

  // The device's events. `ours_held`: our own source is the selection still, so a new selection
  // is ours and an empty one loses nothing.
  void on_data_offer(zwlr_data_control_offer_v1* offer);
  void on_selection(zwlr_data_control_offer_v1* offer, bool ours_held);
  void on_primary_selection(zwlr_data_control_offer_v1* offer);
  // Lets go of an announced offer that another reader takes on, without destroying it.
  void release(zwlr_data_control_offer_v1* offer);

  // The pipes to wait on, and whether a read waits on the clock.
  void add_poll_fds(std::vector<pollfd>& fds) const;
  bool busy() const noexcept { return !reads_.empty(); }
  // Reads what the pipes hold, gives up reads past their time and hands on finished copies.
  void pump(PipeClock::time_point now);
  // Hands on the copies finished so far, in order.
  void hand_on();

 private:
  // What a data-control offer announced before it became the selection.
  struct OfferTypes {
    std::vector<std::string> mime_types;
  };
  struct CopyRead {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<CaptureCandidate> candidates;
    std::size_t candidate = 0;
    std::unique_ptr<PipeReader> hint;
    std::unique_ptr<PipeReader> data;
    PipeClock::time_point started = PipeClock::now();
    bool owner_gone = false;  // not a copy: the clipboard became empty
    bool finished = false;
    bool dropped = false;
    std::string bytes;
  };

  static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* mime_type);
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};

  // Takes an announced offer out of the list and returns what it offered.
  OfferTypes take_announced(zwlr_data_control_offer_v1* offer);
  void forget(zwlr_data_control_offer_v1* offer);
  std::unique_ptr<PipeReader> receive(zwlr_data_control_offer_v1* offer, const std::string& type);
  void advance(CopyRead& r);
  void check_time(CopyRead& r, PipeClock::time_point now);
  void end_read(CopyRead& r, bool dropped);
  void note(std::string_view level, std::string_view message) const;

  // The port's, outliving the reader; the delivery queue is safe from any thread.
  const WaylandConnection& wl_;
  const PortOptions& options_;
  DeliveryQueue& delivery_;
  // Wayland thread only (the thread that sets the port up, before that thread runs).
  bool initial_selection_ = true;
  std::list<zwlr_data_control_offer_v1*> announced_;
  std::deque<std::unique_ptr<CopyRead>> reads_;
};

}  // namespace bw::daemon
