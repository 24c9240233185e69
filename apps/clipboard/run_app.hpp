// Assembles Clipboard on the host layer and runs its event loop.
#pragma once

namespace bw::clipboard {

// Main thread, after logging started. Returns the process's exit status: 0 when the window was
// closed or another process of the program was already running, 101 when the application could
// not be built (the reason is on stderr).
int run_app(int argc, char** argv);

}  // namespace bw::clipboard
