// The web context every window of the process shares.
#pragma once

#include <webkit2/webkit2.h>

namespace bw::host {

// Main thread. Made on first use and kept for the life of the process, as WebKit's own default
// context is: its network and web processes serve every window.
WebKitWebContext* shared_web_context();

}  // namespace bw::host
