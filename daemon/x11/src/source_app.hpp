// Naming the program that owns the clipboard, for the history's "source" column.
#pragma once

#include <optional>
#include <string>

#include "x_display.hpp"

namespace bw::daemon {

// The program behind the selection owner `owner`: its process name when the window (or its client
// leader) names a local process through _NET_WM_PID, or the X resource extension can tell the
// owning client's process; otherwise the window's WM_CLASS class. Empty when nothing names one.
// X thread.
std::optional<std::string> source_app_of(const XConnection& x, Window owner);

// The name of local process `pid` from /proc (its full executable name where the short process
// name was cut off). Any thread.
std::optional<std::string> process_name(long pid);

}  // namespace bw::daemon
