// The clipboard change relay's subscription and its endless cycle.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bw/client/config.hpp"
#include "bw/infra/event_sink.hpp"
#include "connection.hpp"

namespace bw::client {

// Writes the subscription on `conn` and passes every "clipboard_changed" reason to `on_change`
// until the subscription ends: nothing for an "end" frame, otherwise the message it ended with
// ("daemon closed during stream", the I/O or decoder text, the daemon's message, "unexpected
// stream frame: {}"). Task context.
// With `catch_up`, `on_change` also gets kResubscribedReason once the subscription is written:
// changes made while no subscription stood were never framed, so the window must reload.
inline constexpr std::string_view kResubscribedReason = "resubscribed";
asio::awaitable<std::optional<std::string>> follow_clipboard_stream(
    Connection& conn, const std::function<void(std::string_view reason)>& on_change,
    bool catch_up = false);

// The endless relay: connect, follow, log why it ended (tag "rs"), pause, again. Task context;
// it ends only with its runtime.
asio::awaitable<void> run_clipboard_relay(std::shared_ptr<bw::infra::EventSink> sink,
                                          RelayConfig config = {});

}  // namespace bw::client
