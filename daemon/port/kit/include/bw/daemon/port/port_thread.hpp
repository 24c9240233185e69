// The life of a port's own thread: it serves its connection to the display until the port stops,
// and when the display goes away it tries again, after a quarter second, then waiting twice as
// long each time up to the options' reconnect_max_delay, until a display answers there.
#pragma once

#include <functional>
#include <string>

#include "bw/daemon/port/port_inbox.hpp"
#include "bw/daemon/port_options.hpp"

namespace bw::daemon {

struct PortSession {
  // Serves the connection until the port stops or the connection breaks.
  std::function<void()> serve;
  // Lets go of a broken connection and everything set up on it.
  std::function<void()> close;
  // One attempt to connect again and watch the clipboard; false when the display did not answer
  // (what it set up is closed again).
  std::function<bool()> reopen;
  // Noted when the connection breaks ("error") and when it is back ("info").
  std::string lost_note;
  std::string back_note;
};

// Runs on the port's thread until the port stops (PortInbox::stop). Offers that wait while the
// connection is lost fail with the inbox's lost text.
void run_port_thread(PortInbox& inbox, const PortOptions& options, const PortSession& session);

}  // namespace bw::daemon
