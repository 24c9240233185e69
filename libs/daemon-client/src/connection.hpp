// One connection to the daemon's socket and the ways to open it and read its lines. A connection
// belongs to the one operation or task that opened it and closes when that drops it.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "bw/client/config.hpp"
#include "bw/infra/result.hpp"
#include "line_buffer.hpp"

namespace bw::client {

struct Connection {
  asio::local::stream_protocol::socket socket;
  LineBuffer reader;
};

// The I/O error's text as the user sees it: the system's message with its error number for
// system errors ("No such file or directory (os error 2)"), the library's message otherwise.
std::string io_error_text(const std::error_code& error);

// One attempt to connect to the socket at `path`, no retry. An attempt that the system leaves
// pending (a full listen queue) gives up after `attempt_limit` with "timed out". A socket whose
// server runs as another user fails with "the daemon's socket is served by another user".
// Task context.
asio::awaitable<std::expected<Connection, std::error_code>> connect_once(
    std::filesystem::path path, std::chrono::steady_clock::duration attempt_limit = 5s);

// Attempts spaced by config.retry_interval on daemon_socket_path() (worked out once per call)
// until one succeeds or config.timeout has passed since the start; then the last attempt's
// failure. Task context.
asio::awaitable<std::expected<Connection, std::error_code>> connect_daemon(
    ConnectConfig config = {});

// A failure to read a line: the stream ended before any byte of it (`closed`) or the I/O
// failure's text.
struct ReadFailure {
  bool closed = false;
  std::string text;
};

// The next line of the connection without its line feed; at the end of the stream the bytes
// after the last line feed count as a line. The view lies in conn.reader and stays valid until
// the next read on the connection. Task context.
asio::awaitable<std::expected<std::string_view, ReadFailure>> read_line(Connection& conn);

// Writes all of `bytes`. The failure is the I/O error's text. Task context.
asio::awaitable<bw::Status> write_all(Connection& conn, std::string_view bytes);

}  // namespace bw::client
