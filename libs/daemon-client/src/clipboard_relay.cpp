// The clipboard change relay: one subscription to the daemon's clipboard stream at a time, each
// change frame passed on to the window as "clipboard://changed".
#include "clipboard_relay.hpp"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <variant>

#include "bw/client/clipboard_relay.hpp"
#include "bw/infra/log.hpp"
#include "bw/protocol/codec.hpp"
#include "exchange.hpp"
#include "runtime_impl.hpp"

namespace bw::client {

namespace proto = bw::protocol;

asio::awaitable<std::optional<std::string>> follow_clipboard_stream(
    Connection& conn, const std::function<void(std::string_view reason)>& on_change,
    bool catch_up) {
  static const std::string subscription = proto::encode_request(proto::request::Subscribe{});
  if (auto written = co_await write_all(conn, subscription); !written)
    co_return std::move(written.error());
  if (catch_up) on_change(kResubscribedReason);
  for (;;) {
    auto line = co_await read_line(conn);
    if (!line) {
      if (line.error().closed) co_return "daemon closed during stream";
      co_return std::move(line.error().text);
    }
    auto frame = decode_line(conn, *line);
    if (!frame) co_return std::move(frame.error());
    if (auto* event = std::get_if<proto::response::Event>(&*frame)) {
      if (auto* changed = std::get_if<proto::event::ClipboardChanged>(&event->event))
        on_change(changed->reason);
      continue;  // other event kinds belong to other streams' clients
    }
    if (std::holds_alternative<proto::response::End>(*frame)) co_return std::nullopt;
    if (auto* error = std::get_if<proto::response::Error>(&*frame))
      co_return std::move(error->message);
    co_return fmt::format("unexpected stream frame: {}", proto::describe_response(*frame));
  }
}

asio::awaitable<void> run_clipboard_relay(std::shared_ptr<bw::infra::EventSink> sink,
                                          RelayConfig config) {
  auto executor = co_await asio::this_coro::executor;
  // A named std::function rather than a lambda converted inside the co_await expression:
  // g++ 12 mishandles such temporaries.
  const std::function<void(std::string_view)> emit = [&sink](std::string_view reason) {
    // The reason is valid UTF-8 (the decoder checked it), so dump cannot throw.
    sink->emit(bw::infra::kClipboardChangedEvent, nlohmann::json(reason).dump());
  };
  // The page loaded its list when it opened; every later subscription follows a gap (a daemon
  // that went away, a failed connection) whose changes no frame will ever announce.
  for (bool first = true;; first = false) {
    if (auto conn = co_await connect_daemon(config.connect); !conn) {
      bw::infra::log_error("rs", fmt::format("daemon connect failed for clipboard: {}",
                                             io_error_text(conn.error())));
    } else if (auto ended = co_await follow_clipboard_stream(*conn, emit, !first)) {
      conn->socket.close();
      bw::infra::log_error("rs", fmt::format("clipboard stream ended: {}", *ended));
    }
    asio::steady_timer pause(executor, config.pause);
    co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

void start_clipboard_relay(Runtime& runtime, std::shared_ptr<bw::infra::EventSink> sink,
                           RelayConfig config) {
  spawn_task(runtime, run_clipboard_relay(std::move(sink), config));
}

void subscribe_clipboard(Runtime& runtime, std::function<void(std::string_view reason)> on_change,
                         std::function<void(bw::Status)> on_end, ConnectConfig config) {
  spawn_task(
      runtime,
      [](std::function<void(std::string_view)> changed, std::function<void(bw::Status)> ended,
         ConnectConfig connect) -> asio::awaitable<void> {
        auto conn = co_await connect_daemon(connect);
        if (!conn) {
          ended(bw::fail(fmt::format("daemon unavailable: {}", io_error_text(conn.error()))));
          co_return;
        }
        auto why = co_await follow_clipboard_stream(*conn, changed);
        conn->socket.close();
        if (why) {
          ended(bw::fail(std::move(*why)));
        } else {
          ended(bw::Status{});
        }
      }(std::move(on_change), std::move(on_end), config));
}

}  // namespace bw::client
