// The lease keeper: the one background task that starts the daemon when it is absent and holds
// a lease on it for the app's whole run.
#pragma once

#include <string>

#include "bw/client/config.hpp"
#include "bw/client/runtime.hpp"

namespace bw::client {

// Starts the endless lease task for `app_name` ("Clipboard") on the runtime; it ends only with
// the runtime. Its conditions go to the log with the tag "daemon". Any thread.
void start_lease_keeper(Runtime& runtime, std::string app_name, LeaseConfig config = {});

}  // namespace bw::client
