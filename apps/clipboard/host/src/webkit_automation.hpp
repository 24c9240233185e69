// The opt-in automation switch: with BW_AUTOMATION=1 in the environment, a WebDriver session
// (WebKitWebDriver) may drive the program's own window. Off by default, and when off nothing
// about the web context or the view changes. A build without the tests (the release build)
// refuses the switch with a line in the log.
#pragma once

#include <webkit2/webkit2.h>

namespace bw::host {

// True when BW_AUTOMATION is "1" and this build accepts it; read once per process.
bool automation_switched_on();

// Allows automation on the context and answers each session's request for a view with the
// program's own view. Does nothing while the switch is off.
void allow_automation_if_switched_on(WebKitWebContext* context);

}  // namespace bw::host
