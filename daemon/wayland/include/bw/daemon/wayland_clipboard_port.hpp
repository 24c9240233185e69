// The daemon's clipboard on a Wayland session whose compositor offers the data-control protocol
// (wlroots compositors such as sway and Hyprland, KDE Plasma): watches the selection of the first
// seat and serves offers, with no X server involved.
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

struct WaylandPortOptions {
  // The compositor's socket; empty means $WAYLAND_DISPLAY.
  std::string display_name;
  // How long a copying program may send nothing before its copy is given up, and the longest a
  // whole copy may take: copies made after a slow one wait for it to be handed on in order.
  std::chrono::milliseconds read_stall_timeout{1500};
  std::chrono::milliseconds transfer_timeout{60'000};
  // How long a pasting program may leave our answer unread before it is dropped.
  std::chrono::milliseconds send_timeout{10'000};
  // How long offer() waits for the port's thread. An offer not taken by then is withdrawn.
  std::chrono::milliseconds offer_timeout{5000};
  // When the compositor goes away the port connects again, first after a quarter second, then
  // waiting twice as long each time up to this.
  std::chrono::milliseconds reconnect_max_delay{5000};
  // Copies larger than this are not captured.
  std::size_t max_capture_bytes = std::size_t{256} << 20;
  // Where the port's notes go: level "info", "warn" or "error", then the message. Any of the
  // port's threads; must not block. Empty: dropped.
  std::function<void(std::string_view level, std::string_view message)> log;
};

// Connects to the compositor and checks that it offers data-control and a seat; nothing is
// watched until start(). Fails with a readable text when there is no Wayland display or the
// compositor does not offer the protocol (GNOME): the daemon then takes the X11 port.
//
// The port runs two threads: the Wayland thread, which alone uses the connection (reading copies
// through pipes and answering pastes), and the delivery thread, which turns what was read into
// Captures and calls ClipboardEvents in the order the copies were made. offer() may be called from
// any thread, the callbacks included; one made from on_owner_gone takes the clipboard only if
// nobody has copied since. Copies already read are handed on before the port's destructor ends.
Result<std::unique_ptr<ClipboardPort>> make_wayland_clipboard_port(WaylandPortOptions options = {});

}  // namespace bw::daemon
