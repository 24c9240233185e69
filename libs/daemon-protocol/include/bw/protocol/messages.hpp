// The messages exchanged with brindlewharfd: plain values, one std::variant per tagged type.
//
// Every variant alternative is named after the wire kind it stands for ("pong" is response::Pong,
// "copy_many" is history::CopyMany). The coding to and from lines of JSON is in codec.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bw::protocol {

// Which entries a "list" asks for; on the wire "all", "pinned", "text", "images" or "files".
enum class ClipboardFilter { All, Pinned, Text, Images, Files };

// The wire name of a filter ("all", ...).
std::string_view filter_name(ClipboardFilter filter) noexcept;
// The filter with that exact wire name, or nothing for any other text (names are case-sensitive).
std::optional<ClipboardFilter> parse_filter(std::string_view name) noexcept;

// What an entry holds; on the wire "text", "image" or "files".
enum class EntryKind { Text, Image, Files };

std::string_view kind_name(EntryKind kind) noexcept;
std::optional<EntryKind> parse_kind(std::string_view name) noexcept;

// One history entry. Optional members are absent or present; a null on the wire is absent.
struct ClipboardEntry {
  std::int64_t id = 0;
  EntryKind kind = EntryKind::Text;
  std::optional<std::string> text;
  std::optional<std::string> image_path;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::vector<std::string>> file_paths;
  std::optional<std::vector<std::int64_t>> file_sizes;
  std::optional<std::vector<bool>> file_is_dir;
  // Our own member, optional: how many files a files entry holds, when a list answer carries
  // only the first of a long list. Peers that do not know it leave it out or skip it.
  std::optional<std::int64_t> file_count;
  std::optional<std::string> source_app;
  std::int64_t created_at = 0;  // seconds since the Unix epoch; 0 when the daemon left it out
  bool pinned = false;
  std::int64_t seq = 0;

  bool operator==(const ClipboardEntry&) const = default;
};

// The stream a "subscribe" asks for (tag "stream"); only the clipboard stream exists for us.
enum class StreamRequest { Clipboard };

std::string_view stream_name(StreamRequest stream) noexcept;

// History operations (tag "cliphist"), both the requests and the answers.
namespace history {

// Requests.
struct List {
  ClipboardFilter filter = ClipboardFilter::All;
  std::string query;
  std::optional<std::uint32_t> limit;  // the window always sends none (written as null)
  bool operator==(const List&) const = default;
};
struct Copy {
  std::int64_t id = 0;
  bool operator==(const Copy&) const = default;
};
struct CopyMany {
  std::vector<std::int64_t> ids;
  bool operator==(const CopyMany&) const = default;
};
struct Pin {
  std::int64_t id = 0;
  bool pinned = false;
  bool operator==(const Pin&) const = default;
};
struct Remove {
  std::int64_t id = 0;
  bool operator==(const Remove&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
// Single-entry lookup with the whole stored text; answered with Entry.
struct Get {
  std::int64_t id = 0;
  bool operator==(const Get&) const = default;
};

// Answers.
struct Entries {
  std::vector<ClipboardEntry> entries;
  bool operator==(const Entries&) const = default;
};
struct Entry {
  std::optional<ClipboardEntry> entry;
  bool operator==(const Entry&) const = default;
};
struct Ok {
  bool operator==(const Ok&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

}  // namespace history

using ClipboardHistoryRequest =
    std::variant<history::List, history::Copy, history::CopyMany, history::Pin, history::Remove,
                 history::Clear, history::Get>;

using ClipboardHistoryResponse =
    std::variant<history::Entries, history::Entry, history::Ok, history::Error>;

// Frames of a subscribed stream (tag "event").
namespace event {

struct ClipboardChanged {
  std::string reason;  // passed on as is ("captured", "copied", ...)
  bool operator==(const ClipboardChanged&) const = default;
};
// An event kind this program does not act on; the relay skips it. Only its tag is kept.
struct Unknown {
  std::string event;
  bool operator==(const Unknown&) const = default;
};

}  // namespace event

using StreamEvent = std::variant<event::ClipboardChanged, event::Unknown>;

// Everything a client sends (tag "op").
namespace request {

struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Lease {
  std::string app;
  bool operator==(const Lease&) const = default;
};
struct Subscribe {
  StreamRequest stream = StreamRequest::Clipboard;
  bool operator==(const Subscribe&) const = default;
};
struct ClipboardHistory {
  ClipboardHistoryRequest request;
  bool operator==(const ClipboardHistory&) const = default;
};

// Recording control, our own daemon's and bwclip's only: the window never sends these and its
// decoder refuses their answer. Each is answered with response::Status.
// "pause": copies pass by unrecorded for `seconds`, or until "resume" when none (null).
struct Pause {
  std::optional<std::uint32_t> seconds;
  bool operator==(const Pause&) const = default;
};
struct Resume {
  bool operator==(const Resume&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
// "paste", our own daemon's and bwclip's only: the entry goes on the clipboard as "copy" puts it,
// then the daemon types the paste key into the focused window. Answered with response::Ack, or
// response::Error saying why nothing was pasted.
struct Paste {
  std::int64_t id = 0;
  bool operator==(const Paste&) const = default;
};

}  // namespace request

using Request =
    std::variant<request::Ping, request::Lease, request::Subscribe, request::ClipboardHistory,
                 request::Pause, request::Resume, request::Status, request::Paste>;

// Everything the daemon sends, answers and stream frames alike (tag "ok").
namespace response {

struct Pong {
  std::uint32_t version = 0;
  bool operator==(const Pong&) const = default;
};
struct Ack {
  bool operator==(const Ack&) const = default;
};
struct ClipboardHistory {
  ClipboardHistoryResponse response;
  bool operator==(const ClipboardHistory&) const = default;
};
struct Event {
  StreamEvent event;
  bool operator==(const Event&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
// The answer to "pause", "resume" and "status" (tag "status"): only decode_control_response
// reads it.
struct Status {
  bool recording = true;
  // While paused: when recording starts again by itself, in seconds since the Unix epoch; none
  // for a pause until "resume".
  std::optional<std::int64_t> paused_until;
  std::string port;     // the clipboard watched: "x11", "wayland", "test" or "none"
  std::string display;  // the port's display (":0", "wayland-1"); empty for none
  std::int64_t entries = 0;
  bool operator==(const Status&) const = default;
};

}  // namespace response

using Response = std::variant<response::Pong, response::Ack, response::ClipboardHistory,
                              response::Event, response::End, response::Error, response::Status>;

}  // namespace bw::protocol
