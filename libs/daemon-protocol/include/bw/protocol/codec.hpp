// Coding of daemon messages as lines of compact JSON, for the client side and the daemon side.
//
// Writing: members in their fixed order, non-ASCII text as raw UTF-8, control characters, quotes
// and backslashes escaped, exactly one line feed at the end. Any byte sequence in a string that is
// not UTF-8 is written as U+FFFD, so a line we write always decodes on the other side.
//
// Reading: unknown members are ignored, members may come in any order, an optional member may be
// absent or null; a missing required member, a wrong JSON type, an out-of-range or fractional
// number where an integer is wanted, an unknown tag or trailing content fail with a readable text.
// When a key occurs twice in one object the first occurrence counts and later ones are ignored.
// An unknown "event" kind is not a failure: it decodes to event::Unknown for the relay to skip.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::protocol {

// Spare readable bytes a caller-padded buffer must have after the line (the JSON parser reads
// ahead in wide blocks). Equal to or larger than simdjson's own padding.
inline constexpr std::size_t kDecodePadding = 64;

// The failure text of a line that is not valid UTF-8. A client treats it as a read failure of
// the connection rather than as a bad message; compare with is_invalid_utf8().
inline constexpr std::string_view kInvalidUtf8Text = "received line is not valid UTF-8";

bool is_invalid_utf8(std::string_view failure_text) noexcept;

// ---- client side ----

// One request line, LF included. `{"op":"ping"}` + LF for a ping.
std::string encode_request(const Request& request);

// Decodes one received line; the trailing LF (and blanks around the object) may be present.
// Copies the line into a padded buffer first; use decode_response_padded to avoid the copy.
bw::Result<Response> decode_response(std::string_view line);

// The same without a copy: `line` must lie in a buffer from line.data() on of at least
// `buffer_size` readable bytes, with buffer_size >= line.size() + kDecodePadding (the spare bytes
// may hold anything, such as the start of the next line). With fewer spare bytes it falls back
// to copying.
bw::Result<Response> decode_response_padded(std::string_view line, std::size_t buffer_size);

// The same rules, and the answers of our own daemon's recording control besides ("status"),
// which decode_response refuses as unknown: for bwclip, never the window.
bw::Result<Response> decode_control_response(std::string_view line);

// One-line text form for messages about unexpected answers:
// `Pong { version: 4 }`, `Ack`, `ClipboardHistory(Ok)`, `Error { message: "no such entry" }`,
// `ClipboardHistory(Entries { entries: [2 entries] })`,
// `Event(ClipboardChanged { reason: "copied" })`. Strings are quoted with `"`, `\` and control
// characters escaped, so the text never spans lines.
std::string describe_response(const Response& response);
// The text form of a history answer alone, as in "unexpected response: Ok".
std::string describe_history_response(const ClipboardHistoryResponse& response);

// ---- daemon side ----

// Decodes one request line under the same rules; requests of unknown kinds fail with a text that
// names the kind.
bw::Result<Request> decode_request(std::string_view line);
bw::Result<Request> decode_request_padded(std::string_view line, std::size_t buffer_size);

// One response line, LF included.
std::string encode_response(const Response& response);
// Appends one response line, LF included, to `out` (lets a server build a batch of frames).
void append_response(std::string& out, const Response& response);

// ---- entries for the window's page ----

// Appends one entry as a compact JSON object in member order, absent optional members left out,
// "created_at" always written. This is the same form as an entry inside an "entries" answer.
void append_entry_json(std::string& out, const ClipboardEntry& entry);
// Appends a JSON array of entries in the given order.
void append_entries_json(std::string& out, const std::vector<ClipboardEntry>& entries);

}  // namespace bw::protocol
