// Our own daemon's requests for bwclip: pause the capture of copies, resume it, ask how things
// stand, and paste an entry into the focused window. Each call opens its own connection, sends one
// request and waits for the answer: the state after the request. Failure texts as in history.hpp
// ("daemon unavailable:
// ...", the daemon's own message, "unexpected response to pause: ...").
// The window never uses these: its answers are decoded by the window's protocol alone.
#pragma once

#include <cstdint>
#include <optional>

#include "bw/client/config.hpp"
#include "bw/client/runtime.hpp"
#include "bw/infra/result.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::client::blocking {

using RecordingStatus = bw::protocol::response::Status;

// Copies pass by unrecorded for `seconds`, or until resume() when none. Never from a pool
// thread of `runtime`.
bw::Result<RecordingStatus> pause(Runtime& runtime, std::optional<std::uint32_t> seconds,
                                  HistoryConfig config = {});
bw::Result<RecordingStatus> resume(Runtime& runtime, HistoryConfig config = {});
bw::Result<RecordingStatus> recording_status(Runtime& runtime, HistoryConfig config = {});
// Puts entry `id` on the clipboard and has the daemon type the paste key into the focused window;
// done once the key went out. Fails with the daemon's text ("no entry with id 7", "nothing can
// type: ...").
bw::Status paste(Runtime& runtime, std::int64_t id, HistoryConfig config = {});

}  // namespace bw::client::blocking
