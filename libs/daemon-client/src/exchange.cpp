// round_trip, one_request and clipboard_history.
#include "exchange.hpp"

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <variant>

#include "bw/protocol/codec.hpp"

namespace bw::client {

namespace proto = bw::protocol;

bw::Result<proto::Response> decode_line(const Connection& conn, std::string_view line,
                                        Answers answers) {
  if (answers == Answers::control) return proto::decode_control_response(line);
  return proto::decode_response_padded(line, conn.reader.readable_after(line));
}

namespace {

asio::awaitable<bw::Result<proto::Response>> exchange_once(Connection& conn, proto::Request request,
                                                           Answers answers) {
  const std::string bytes = proto::encode_request(request);
  if (auto written = co_await write_all(conn, bytes); !written)
    co_return bw::fail(std::move(written.error()));
  auto line = co_await read_line(conn);
  if (!line) {
    if (line.error().closed) co_return bw::fail("daemon closed the connection");
    co_return bw::fail(std::move(line.error().text));
  }
  co_return decode_line(conn, *line, answers);
}

}  // namespace

asio::awaitable<bw::Result<proto::Response>> round_trip(Connection& conn, proto::Request request) {
  return exchange_once(conn, std::move(request), Answers::window);
}

asio::awaitable<bw::Result<proto::Response>> one_request(proto::Request request,
                                                         HistoryConfig config, Answers answers) {
  using namespace asio::experimental::awaitable_operators;
  auto conn = co_await connect_daemon(config.connect);
  if (!conn) co_return bw::fail(fmt::format("daemon unavailable: {}", io_error_text(conn.error())));
  // Named locals rather than temporaries inside the co_await expression: g++ 12 mishandles the
  // lifetime of temporaries there.
  asio::steady_timer limit(co_await asio::this_coro::executor, config.answer_timeout);
  auto exchange = exchange_once(*conn, std::move(request), answers);
  auto waiting = limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto outcome = co_await (std::move(exchange) || std::move(waiting));
  if (outcome.index() == 1) co_return bw::fail("daemon did not answer in time");
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<bw::Result<proto::ClipboardHistoryResponse>> clipboard_history(
    proto::ClipboardHistoryRequest request, HistoryConfig config) {
  proto::Request wrapped = proto::request::ClipboardHistory{std::move(request)};
  auto answer = co_await one_request(std::move(wrapped), config, Answers::window);
  if (!answer) co_return bw::fail(std::move(answer.error()));
  if (auto* history = std::get_if<proto::response::ClipboardHistory>(&*answer))
    co_return std::move(history->response);
  if (auto* error = std::get_if<proto::response::Error>(&*answer))
    co_return bw::fail(std::move(error->message));
  co_return bw::fail(fmt::format("unexpected response to clipboard_history: {}",
                                 proto::describe_response(*answer)));
}

}  // namespace bw::client
