// The daemon's clipboard on an X11 display: watches CLIPBOARD through XFixes and serves offers.
#pragma once

#include <cstddef>
#include <memory>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

struct X11PortOptions {
  // display_name empty means $DISPLAY; answer_timeout applies to each conversion and each INCR
  // chunk.
  PortOptions common;
  // A copy sent in chunks is also given up when it sends less than this many bytes a second over
  // a stretch of two seconds.
  std::size_t min_transfer_rate = 16 * 1024;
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
