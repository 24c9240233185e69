// The desktop clipboards the daemon can watch, and the choice among them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bw/daemon/clipboard_port.hpp"
#include "bw/daemon/history_service.hpp"
#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

// Opens the first port, in the order of the table in clipboard_ports.cpp, that works in this
// session, and logs which one and why the ports before it were passed over: a user asking why
// copies are missed needs both. Fails with every port's reason when none opens. `in_use`, when
// given, is told which port opened and on which display. Main thread.
struct DesktopClipboard {
  std::unique_ptr<ClipboardPort> port;
  // Whether the port tells a program that clears the clipboard from one that exits (and names
  // the programs that copy).
  bool tells_clear_from_exit = false;
};
// What the user's settings ask of the port.
struct PortSettings {
  std::vector<std::string> ignore_programs;
  bool watch_primary = false;
  std::map<std::string, PasteKeys> paste_keys;
};
Result<DesktopClipboard> open_desktop_clipboard(const PortSettings& settings,
                                                PortInUse* in_use = nullptr);

}  // namespace bw::daemon
