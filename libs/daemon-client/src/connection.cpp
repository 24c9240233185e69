// Opening connections to the daemon's socket, reading its lines and writing requests.
#include "connection.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <exception>
#include <utility>
#include <variant>

#include "bw/infra/storage_root.hpp"

namespace bw::client {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The one failure of our own on connecting: the socket's server is another user's program.
class PeerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "bw.daemon-peer"; }
  std::string message(int) const override {
    return "the daemon's socket is served by another user";
  }
};

const PeerCategory& peer_category() {
  static const PeerCategory category;
  return category;
}

// A daemon of another user would read every request and answer with a history of its own.
std::error_code check_peer(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return {errno, std::system_category()};
  }
  if (peer.uid != ::geteuid()) return {1, peer_category()};
  return {};
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
  // Asio reports system errors under its own category of the same numbers.
  if (error.category() == std::system_category() || error.category() == std::generic_category() ||
      error.category() == asio::error::get_system_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

asio::awaitable<std::expected<Connection, std::error_code>> connect_once(
    std::filesystem::path path, std::chrono::steady_clock::duration attempt_limit) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = asio::local::stream_protocol::endpoint(path.native());
  } catch (const std::system_error& error) {
    // A path too long for a socket address.
    co_return std::unexpected(error.code());
  }
  Connection conn{asio::local::stream_protocol::socket(executor), LineBuffer()};
  asio::steady_timer limit(executor, attempt_limit);
  // Awaited operands are named locals: g++ 12 mishandles temporaries inside co_await expressions.
  auto connecting = conn.socket.async_connect(endpoint, use_tuple);
  auto waiting = limit.async_wait(use_tuple);
  auto outcome = co_await (std::move(connecting) || std::move(waiting));
  if (outcome.index() == 1) co_return std::unexpected(std::make_error_code(std::errc::timed_out));
  if (auto [error] = std::get<0>(outcome); error) co_return std::unexpected(error);
  if (auto error = check_peer(conn.socket.native_handle()); error) co_return std::unexpected(error);
  co_return std::move(conn);
}

asio::awaitable<std::expected<Connection, std::error_code>> connect_daemon(ConnectConfig config) {
  auto executor = co_await asio::this_coro::executor;
  const auto start = std::chrono::steady_clock::now();
  const auto path = bw::infra::daemon_socket_path();
  for (;;) {
    const auto left = config.timeout - (std::chrono::steady_clock::now() - start);
    auto attempt = co_await connect_once(path, std::max(left, config.retry_interval));
    if (attempt) co_return attempt;
    if (std::chrono::steady_clock::now() - start >= config.timeout) co_return attempt;
    asio::steady_timer pause(executor, config.retry_interval);
    co_await pause.async_wait(use_tuple);
  }
}

asio::awaitable<std::expected<std::string_view, ReadFailure>> read_line(Connection& conn) {
  for (;;) {
    if (auto line = conn.reader.take_line()) co_return *line;
    if (conn.reader.overflowed()) {
      co_return std::unexpected(ReadFailure{false, "daemon sent a line longer than 64 MiB"});
    }
    auto space = conn.reader.prepare();
    auto [error, count] =
        co_await conn.socket.async_read_some(asio::buffer(space.data(), space.size()), use_tuple);
    conn.reader.commit(count);
    if (error == asio::error::eof) {
      if (auto rest = conn.reader.take_rest()) co_return *rest;
      co_return std::unexpected(ReadFailure{true, "end of stream"});
    }
    // A daemon that closes while our request is still unread resets the connection instead.
    if (error == asio::error::connection_reset && conn.reader.buffered() == 0) {
      co_return std::unexpected(ReadFailure{true, "end of stream"});
    }
    if (error) co_return std::unexpected(ReadFailure{false, io_error_text(error)});
  }
}

asio::awaitable<bw::Status> write_all(Connection& conn, std::string_view bytes) {
  auto [error, count] =
      co_await asio::async_write(conn.socket, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  if (error) co_return bw::fail(io_error_text(error));
  if (count == 0 && !bytes.empty())
    co_return bw::fail(io_error_text(std::make_error_code(std::errc::broken_pipe)));
  co_return bw::Status{};
}

}  // namespace bw::client
