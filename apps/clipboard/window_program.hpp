// The window program (toolkit, web engine, page and everything the window runs), kept apart
// from the executable and loaded only by the first start of the program.
#pragma once

namespace bw::clipboard {

// The entry point the window program exports: takes the process's arguments after the
// executable ran the updater and started the log, and returns the exit status.
inline constexpr const char* kWindowEntry = "bw_clipboard_window_main";
using WindowEntry = int (*)(int argc, char** argv);

// Main thread, in the first start. Loads the window program from beside the executable (a build
// folder, an install folder of the updater) or from where the package installs it, and runs it
// until the window is closed. Returns its exit status, or 101 with the reason on stderr when it
// cannot be loaded.
int run_window_program(int argc, char** argv);

}  // namespace bw::clipboard
