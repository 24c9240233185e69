// What the web processes are started with, set once for the whole program.
#pragma once

namespace bw::host {

// First thing in main(), before any thread starts: sets the environment the web processes
// inherit (setting environment variables is not safe while other threads may read them). The
// children the program starts itself (a browser, the daemon, another copy) do not inherit what
// it sets. A part of the program with its own copy of the infrastructure library calls it again
// to note what was set, which changes nothing then.
void prepare_web_processes();

}  // namespace bw::host
