// A second start's hand-over to the running copy, over the session bus, before anything of the
// window program is loaded.
#pragma once

#include <optional>
#include <string_view>

namespace bw::clipboard {

// Main thread, once. When a copy of the program runs on this session (it holds `id` on the
// session bus), hands this start's arguments and working folder to it as a second start of its
// application would, so that it summons its window, and returns its answer: this process's exit
// status. Nothing when no copy runs, or the bus or the running copy cannot take the hand-over:
// then the window program's own claim on the bus decides. The bus stays connected for that claim.
std::optional<int> hand_over_to_running_copy(std::string_view id, int argc, char** argv);

}  // namespace bw::clipboard
