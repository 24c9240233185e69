// What the web processes are started with, set once for the whole program.
#pragma once

namespace bw::host {

// First thing in main(), before any thread starts: sets the environment the web processes
// inherit (setting environment variables is not safe while other threads may read them).
void prepare_web_processes();

}  // namespace bw::host
