// Our own daemon's recording control, for bwclip: pause the capture of copies, resume it, and
// ask how things stand. Each call opens its own connection, sends one request and waits for the
// answer: the state after the request. Failure texts as in history.hpp ("daemon unavailable:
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

}  // namespace bw::client::blocking
