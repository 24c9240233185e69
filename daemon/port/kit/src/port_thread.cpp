// A port's thread: serving, and connecting again after the display went away.
#include "bw/daemon/port/port_thread.hpp"

#include <algorithm>
#include <chrono>

namespace bw::daemon {

void run_port_thread(PortInbox& inbox, const PortOptions& options, const PortSession& session) {
  const auto note = [&](std::string_view level, std::string_view message) {
    if (options.log) options.log(level, message);
  };
  for (;;) {
    session.serve();
    if (!inbox.lost()) return;  // stopping
    note("error", session.lost_note);
    inbox.fail_waiting(inbox.texts().lost);
    session.close();
    auto delay = std::chrono::milliseconds(250);
    for (;;) {
      if (!inbox.rest(delay)) return;
      inbox.fail_waiting(inbox.texts().lost);
      if (session.reopen()) break;
      delay = std::min(delay * 2, options.reconnect_max_delay);
    }
    inbox.found();
    note("info", session.back_note);
    inbox.wake();
  }
}

}  // namespace bw::daemon
