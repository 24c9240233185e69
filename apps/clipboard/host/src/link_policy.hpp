// Navigation policy: the page stays on its own origin; outside links go to the desktop.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "bw/infra/glib_owners.hpp"

namespace bw::host {

// Main thread. Keeps `view` on `origin` (which must outlive the connection): navigations
// elsewhere and new windows are refused, and http, https, mailto and tel addresses among them
// open in the desktop's default handler.
infra::SignalConnection keep_on_origin(WebKitWebView* view, const std::string* origin);

}  // namespace bw::host
