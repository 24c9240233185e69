// One request/response exchange on a connection, and the one-shot history exchange built on it.
#pragma once

#include <asio/awaitable.hpp>

#include "bw/client/config.hpp"
#include "bw/infra/result.hpp"
#include "bw/protocol/messages.hpp"
#include "connection.hpp"

namespace bw::client {

// Writes `request` and reads and decodes one answer line. Failures: the I/O error's text (a line
// that is not UTF-8 included), "daemon closed the connection", or the decoder's text. The
// connection stays open for the caller. Task context.
// The request is taken by value so the task owns it while it waits.
asio::awaitable<bw::Result<bw::protocol::Response>> round_trip(Connection& conn,
                                                               bw::protocol::Request request);

// Which answers a caller knows: the window's protocol alone, or our own daemon's recording
// control as well (bwclip).
enum class Answers { window, control };

// Decodes the line just read from `conn` in place.
bw::Result<bw::protocol::Response> decode_line(const Connection& conn, std::string_view line,
                                               Answers answers = Answers::window);

// Connects within config.connect ("daemon unavailable: {}"), sends `request`, and reads one
// answer within config.answer_timeout ("daemon did not answer in time"). The connection is closed
// before it returns; it never starts the daemon. Task context.
asio::awaitable<bw::Result<bw::protocol::Response>> one_request(bw::protocol::Request request,
                                                                HistoryConfig config,
                                                                Answers answers);

// Connects within config.connect ("daemon unavailable: {}"), sends one "clipboard_history"
// request and gives the history answer; an "error" answer gives its message unchanged, any other
// answer "unexpected response to clipboard_history: {}". The connection is closed before it
// returns; it never starts the daemon. Task context.
asio::awaitable<bw::Result<bw::protocol::ClipboardHistoryResponse>> clipboard_history(
    bw::protocol::ClipboardHistoryRequest request, HistoryConfig config = {});

}  // namespace bw::client
