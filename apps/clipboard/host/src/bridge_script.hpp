// The script injected into the page before its own scripts run: window.__bw and drag regions.
#pragma once

#include <string>
#include <string_view>

namespace bw::host {

// The script for a window labelled `label`. The page posts {k, n, a} to the message handler
// "bw" (kind "invoke" or "window", a name, the arguments as JSON text) and receives "o" + JSON
// on success or "e" + the failure text; the program delivers events by calling __bw_event.
std::string bridge_script(std::string_view label);

}  // namespace bw::host
