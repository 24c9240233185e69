// bwclip's own requests (the recording control, paste), blocking.
#include "bw/client/recording.hpp"

#include <fmt/format.h>

#include <future>
#include <string_view>
#include <variant>

#include "bw/protocol/codec.hpp"
#include "exchange.hpp"
#include "runtime_impl.hpp"

namespace bw::client::blocking {

namespace proto = bw::protocol;

namespace {

bw::Result<proto::Response> ask(Runtime& runtime, proto::Request request, HistoryConfig config) {
  std::promise<bw::Result<proto::Response>> answered;
  auto future = answered.get_future();
  spawn_task(runtime,
             [](proto::Request req, HistoryConfig cfg,
                std::promise<bw::Result<proto::Response>> done) -> asio::awaitable<void> {
               done.set_value(co_await one_request(std::move(req), cfg, Answers::control));
             }(std::move(request), config, std::move(answered)));
  return future.get();
}

// The answer of kind `Expected`, or the daemon's error text.
template <class Expected>
bw::Result<Expected> expect(bw::Result<proto::Response> answer, std::string_view name) {
  if (!answer) return bw::fail(std::move(answer.error()));
  if (auto* wanted = std::get_if<Expected>(&*answer)) return std::move(*wanted);
  if (auto* error = std::get_if<proto::response::Error>(&*answer))
    return bw::fail(std::move(error->message));
  return bw::fail(
      fmt::format("unexpected response to {}: {}", name, proto::describe_response(*answer)));
}

bw::Result<RecordingStatus> control(Runtime& runtime, proto::Request request, std::string_view name,
                                    HistoryConfig config) {
  return expect<RecordingStatus>(ask(runtime, std::move(request), config), name);
}

}  // namespace

bw::Result<RecordingStatus> pause(Runtime& runtime, std::optional<std::uint32_t> seconds,
                                  HistoryConfig config) {
  return control(runtime, proto::request::Pause{seconds}, "pause", config);
}

bw::Result<RecordingStatus> resume(Runtime& runtime, HistoryConfig config) {
  return control(runtime, proto::request::Resume{}, "resume", config);
}

bw::Result<RecordingStatus> recording_status(Runtime& runtime, HistoryConfig config) {
  return control(runtime, proto::request::Status{}, "status", config);
}

bw::Status paste(Runtime& runtime, std::int64_t id, HistoryConfig config) {
  auto typed =
      expect<proto::response::Ack>(ask(runtime, proto::request::Paste{id}, config), "paste");
  if (!typed) return bw::fail(std::move(typed.error()));
  return {};
}

}  // namespace bw::client::blocking
