// The daemon's clipboard on a Wayland session whose compositor offers the data-control protocol
// (wlroots compositors such as sway and Hyprland, KDE Plasma): watches the selection of the first
// seat and serves offers, with no X server involved.
#pragma once

#include <memory>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

// Connects to the compositor (options.display_name, empty: $WAYLAND_DISPLAY) and checks that it
// offers data-control and a seat; nothing is watched until start(). Fails with a readable text when
// there is no Wayland display or the compositor does not offer the protocol (GNOME): the daemon
// then takes the X11 port.
//
// The port runs two threads: the Wayland thread, which alone uses the connection (reading copies
// through pipes and answering pastes), and the delivery thread, which turns what was read into
// Captures and calls ClipboardEvents in the order the copies were made. offer() may be called from
// any thread, the callbacks included; one made from on_owner_gone takes the clipboard only if
// nobody has copied since. Copies already read are handed on before the port's destructor ends.
Result<std::unique_ptr<ClipboardPort>> make_wayland_clipboard_port(PortOptions options = {});

}  // namespace bw::daemon
