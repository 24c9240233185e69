// The clipboard change relay: turns the daemon's "clipboard_changed" frames into
// "clipboard://changed" events, subscribing again after every end.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "bw/client/config.hpp"
#include "bw/client/runtime.hpp"
#include "bw/infra/event_sink.hpp"
#include "bw/infra/result.hpp"

namespace bw::client {

// Starts the endless relay task on the runtime; it ends only with the runtime. Each frame becomes
// one "clipboard://changed" event whose payload is the frame's reason as a JSON string, emitted
// from a pool thread. Ended subscriptions and failed connections are logged with the tag "rs".
// Any thread.
void start_clipboard_relay(Runtime& runtime, std::shared_ptr<bw::infra::EventSink> sink,
                           RelayConfig config = {});

// One subscription for tools that watch the history: connects (within config.timeout), then calls
// `on_change` with each frame's reason, in order, and finally `on_end` once, with success for the
// daemon's "end" frame or the failure text ("daemon unavailable: ...", "daemon closed during
// stream", the daemon's message, ...). Both run on a pool thread. Logs nothing. Any thread.
void subscribe_clipboard(Runtime& runtime, std::function<void(std::string_view reason)> on_change,
                         std::function<void(bw::Status)> on_end, ConnectConfig config = {});

}  // namespace bw::client
