// Test access to the summon's process-wide state.
#pragma once

namespace bw::app::testing {

// Forgets that the window was centred, so each test starts like a fresh process.
void reset_centred_once() noexcept;

}  // namespace bw::app::testing
