// Owning CLIPBOARD: answers every paste of the offered entry in the targets of its kind, large
// values by INCR, until another program takes the clipboard.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port/offer_answers.hpp"
#include "bw/infra/result.hpp"
#include "x_display.hpp"

namespace bw::daemon {

class SelectionOwner {
 public:
  using Clock = std::chrono::steady_clock;
  using Note = std::function<void(std::string_view level, std::string_view message)>;
  static constexpr std::size_t kMaxMultiplePairs = 64;

  SelectionOwner(XConnection& x, Window window, std::chrono::milliseconds incr_timeout, Note note);

  // Takes CLIPBOARD at server time `when` and serves `offer` from now on. Fails when the server
  // did not make us the owner. X thread.
  Status take(Offer offer, Time when);
  bool owns() const noexcept { return served_ != nullptr; }
  // Gives CLIPBOARD up when we still own it: pastes from now on find nothing. Transfers under way
  // still finish. X thread.
  void give_up();

  // Event handlers. X thread.
  void on_selection_request(const XSelectionRequestEvent& event);
  void on_selection_clear(const XSelectionClearEvent& event);
  bool on_property_notify(const XPropertyEvent& event);  // INCR progress on a requestor's window
  void on_window_destroyed(Window window);               // a requestor left mid-transfer

  // The nearest time a stalled INCR transfer is dropped; on_deadline() drops those past it.
  std::optional<Clock::time_point> deadline() const;
  void on_deadline(Clock::time_point now);
  std::size_t transfers_in_flight() const noexcept { return transfers_.size(); }

 private:
  struct Reply {
    Atom type = None;
    std::shared_ptr<const std::string> bytes;  // format 8
  };
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const std::string> bytes;
    std::size_t offset = 0;
    Clock::time_point deadline{};
  };

  std::vector<Atom> targets() const;
  std::optional<Reply> reply_for(Atom target) const;
  // Writes the answer for `target` into `property` on `requestor`; false when refused.
  bool convert(Window requestor, Atom target, Atom property);
  bool convert_multiple(Window requestor, Atom property);
  void start_transfer(Window requestor, Atom property, Reply reply);
  void stop_watching(Window requestor);

  XConnection& x_;
  Window window_;
  std::chrono::milliseconds incr_timeout_;
  Note note_;
  std::shared_ptr<const OfferAnswers> served_;
  Time owned_since_ = CurrentTime;
  std::vector<Transfer> transfers_;
};

}  // namespace bw::daemon
