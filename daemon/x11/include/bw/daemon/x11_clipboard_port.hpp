// The daemon's clipboard on an X11 display: watches CLIPBOARD through XFixes and serves offers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

struct X11PortOptions {
  // The display to open; empty means $DISPLAY.
  std::string display_name;
  // How long an owner may take to answer one conversion (or one INCR chunk) before the copy is
  // given up and the next one is read.
  std::chrono::milliseconds conversion_timeout{1500};
  // A copy sent in chunks is given up once it takes longer than this in all, or sends less than
  // `min_transfer_rate` bytes a second over a stretch of two seconds: copies made after it wait
  // for it, and a program that trickles its copy must not hold them for long. Each copy given up
  // is noted once with the reason.
  std::chrono::milliseconds transfer_timeout{60'000};
  std::size_t min_transfer_rate = 16 * 1024;
  // How long a program pasting from us may leave an INCR chunk unread before the transfer is
  // dropped.
  std::chrono::milliseconds incr_send_timeout{10000};
  // How long offer() waits for the X thread to take the clipboard. An offer not yet taken by then
  // is withdrawn: a failed offer never takes the clipboard later.
  std::chrono::milliseconds offer_timeout{5000};
  // When the X server goes away (the session ended, the server crashed) the port tries its
  // display again, first after a quarter second, then waiting twice as long each time up to this.
  std::chrono::milliseconds reconnect_max_delay{5000};
  // Copies larger than this are not captured (they are read and dropped, never held whole).
  std::size_t max_capture_bytes = std::size_t{256} << 20;
  // Where the port's notes go: level "info", "warn" or "error", then the message. Called from the
  // port's threads; must not block. Empty: the notes are dropped.
  std::function<void(std::string_view level, std::string_view message)> log;
};

// Opens the display and checks for XFixes; nothing is watched until start(). Fails with a
// readable text when no display can be opened. Any thread.
//
// The port runs threads of its own: the X thread, which alone uses the display connection (and
// connects again when the server comes back after going away), the owner watch, and the delivery
// thread, which turns what was read into Captures (text repair, picture
// conversion) and calls ClipboardEvents in the order the copies were made. offer() may be called
// from any thread, the event callbacks included. An offer() made from on_owner_gone offers the
// newest entry again, so it takes the clipboard only if nobody owns it at that moment: a program
// that copied in the meantime keeps it (the offer then succeeds without taking it). Destroying the
// port stops its threads; copies already read are still handed on first, so destroy it before what
// its callbacks use.
Result<std::unique_ptr<ClipboardPort>> make_x11_clipboard_port(X11PortOptions options = {});

}  // namespace bw::daemon
