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
  // How long a program pasting from us may leave an INCR chunk unread before the transfer is
  // dropped.
  std::chrono::milliseconds incr_send_timeout{10000};
  // How long offer() waits for the X thread to take the clipboard.
  std::chrono::milliseconds offer_timeout{5000};
  // Copies larger than this are not captured (they are read and dropped, never held whole).
  std::size_t max_capture_bytes = std::size_t{256} << 20;
  // Where the port's notes go: level "info", "warn" or "error", then the message. Called from the
  // port's threads; must not block. Empty: the notes are dropped.
  std::function<void(std::string_view level, std::string_view message)> log;
};

// Opens the display and checks for XFixes; nothing is watched until start(). Fails with a
// readable text when no display can be opened. Any thread.
//
// The port runs two threads of its own: the X thread, which alone uses the display connection,
// and the delivery thread, which turns what was read into Captures (text repair, picture
// conversion) and calls ClipboardEvents in the order the copies were made. offer() may be called
// from any thread, the event callbacks included. Destroying the port stops both threads; copies
// already read are still handed on first, so destroy it before what its callbacks use.
Result<std::unique_ptr<ClipboardPort>> make_x11_clipboard_port(X11PortOptions options = {});

}  // namespace bw::daemon
