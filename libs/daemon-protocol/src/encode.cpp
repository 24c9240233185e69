// Encoders: requests for the client side, responses for the daemon side, entries for the page.
#include <type_traits>

#include "bw/infra/overloaded.hpp"
#include "bw/protocol/codec.hpp"
#include "json_writer.hpp"

namespace bw::protocol {
namespace {

using bw::infra::Overloaded;

// `"key":value`, or `"key":null` when there is none.
template <class T>
void optional_member(detail::JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  // The key is always written, so an unset value becomes an explicit null rather than a missing
  // member. The decoders' optional readers turn that null back into an empty optional.
  w.key(key);
  if (!value) {
    w.null();
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    // Chosen at compile time: uint32_t values such as limit and seconds go through u32, and any
    // other type, such as paused_until, through i64.
    w.u32(*value);
  } else {
    w.i64(*value);
  }
}

// Writes into an object that encode_request has already opened and given its "op". The "cliphist"
// tag comes first in each kind so the decoder's tag scan can settle the kind early.
void write_history_request(detail::JsonWriter& w, const ClipboardHistoryRequest& request) {
  std::visit(Overloaded{
                 [&](const history::List& list) {
                   w.member("cliphist", "list");
                   w.member("filter", filter_name(list.filter));
                   w.member("query", list.query);
                   // An absent limit is written as "limit":null, which the decoder reads back as
                   // empty.
                   optional_member(w, "limit", list.limit);
                 },
                 [&](const history::Copy& copy) {
                   w.member("cliphist", "copy");
                   w.key("id");
                   w.i64(copy.id);
                 },
                 [&](const history::CopyMany& many) {
                   w.member("cliphist", "copy_many");
                   w.key("ids");
                   w.start_array();
                   // An empty id list still writes "ids" as an array, which the decoder requires.
                   for (auto id : many.ids) w.i64(id);
                   w.end_array();
                 },
                 [&](const history::Pin& pin) {
                   w.member("cliphist", "pin");
                   w.key("id");
                   w.i64(pin.id);
                   w.key("pinned");
                   w.boolean(pin.pinned);
                 },
                 [&](const history::Remove& remove) {
                   w.member("cliphist", "remove");
                   w.key("id");
                   w.i64(remove.id);
                 },
                 [&](const history::Clear&) { w.member("cliphist", "clear"); },
                 [&](const history::Get& get) {
                   w.member("cliphist", "get");
                   w.key("id");
                   w.i64(get.id);
                 },
             },
             request);
}

// The daemon-side mirror of read_history in the response decoder, with the "cliphist" tag written
// before each kind's members.
void write_history_response(detail::JsonWriter& w, const ClipboardHistoryResponse& response) {
  std::visit(Overloaded{
                 [&](const history::Entries& entries) {
                   w.member("cliphist", "entries");
                   w.key("entries");
                   w.start_array();
                   for (const auto& entry : entries.entries) w.entry(entry);
                   w.end_array();
                 },
                 [&](const history::Entry& entry) {
                   w.member("cliphist", "entry");
                   w.key("entry");
                   // An unset entry is written as "entry":null, which optional_entry reads back as
                   // empty.
                   if (entry.entry) {
                     w.entry(*entry.entry);
                   } else {
                     w.null();
                   }
                 },
                 [&](const history::Ok&) { w.member("cliphist", "ok"); },
                 [&](const history::Error& error) {
                   w.member("cliphist", "error");
                   w.member("message", error.message);
                 },
             },
             response);
}

// An unknown event is written back with its name only; whatever other members it arrived with were
// dropped when it was decoded.
void write_event(detail::JsonWriter& w, const StreamEvent& event) {
  std::visit(Overloaded{
                 [&](const event::ClipboardChanged& changed) {
                   w.member("event", "clipboard_changed");
                   w.member("reason", changed.reason);
                 },
                 [&](const event::Unknown& unknown) { w.member("event", unknown.event); },
             },
             event);
}

void write_response(detail::JsonWriter& w, const Response& response) {
  // The "ok" tag is the first member of every response, ahead of the kind's own members.
  w.start_object();
  std::visit(Overloaded{
                 [&](const response::Pong& pong) {
                   w.member("ok", "pong");
                   w.key("version");
                   w.u32(pong.version);
                 },
                 [&](const response::Ack&) { w.member("ok", "ack"); },
                 [&](const response::ClipboardHistory& history) {
                   w.member("ok", "clipboard_history");
                   write_history_response(w, history.response);
                 },
                 [&](const response::Event& event) {
                   w.member("ok", "event");
                   write_event(w, event.event);
                 },
                 [&](const response::End&) { w.member("ok", "end"); },
                 [&](const response::Error& error) {
                   w.member("ok", "error");
                   w.member("message", error.message);
                 },
                 [&](const response::Status& status) {
                   w.member("ok", "status");
                   w.key("recording");
                   w.boolean(status.recording);
                   // paused_until is written as null when unset, so it is always present even
                   // though the decoder treats it as optional.
                   optional_member(w, "paused_until", status.paused_until);
                   w.member("port", status.port);
                   w.member("display", status.display);
                   w.key("entries");
                   w.i64(status.entries);
                 },
             },
             response);
  w.end_object();
}

// Adds the newline that ends each message on the wire. Reserving one byte more than the text makes
// the copy a single allocation.
std::string line_of(const detail::JsonWriter& w) {
  auto text = w.view();
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  return line;
}

}  // namespace

// Every request is one object with "op" written first, followed by the kind's members, and ends
// with a newline from line_of.
std::string encode_request(const Request& request) {
  detail::JsonWriter w;
  w.start_object();
  std::visit(Overloaded{
                 [&](const request::Ping&) { w.member("op", "ping"); },
                 [&](const request::Lease& lease) {
                   w.member("op", "lease");
                   w.member("app", lease.app);
                 },
                 [&](const request::Subscribe& subscribe) {
                   w.member("op", "subscribe");
                   w.member("stream", stream_name(subscribe.stream));
                 },
                 [&](const request::ClipboardHistory& history) {
                   w.member("op", "clipboard_history");
                   write_history_request(w, history.request);
                 },
                 [&](const request::Pause& pause) {
                   w.member("op", "pause");
                   // An unset "seconds" is written as null, which the decoder reads back as empty.
                   optional_member(w, "seconds", pause.seconds);
                 },
                 [&](const request::Resume&) { w.member("op", "resume"); },
                 [&](const request::Status&) { w.member("op", "status"); },
                 [&](const request::Paste& paste) {
                   w.member("op", "paste");
                   w.key("id");
                   w.i64(paste.id);
                 },
             },
             request);
  w.end_object();
  return line_of(w);
}

// Returns a new string holding one newline-ended line.
std::string encode_response(const Response& response) {
  detail::JsonWriter w;
  write_response(w, response);
  return line_of(w);
}

// Appends the same line as encode_response to an existing buffer, so several responses can be
// collected in one buffer, each ending in its own newline.
void append_response(std::string& out, const Response& response) {
  detail::JsonWriter w;
  write_response(w, response);
  out.append(w.view());
  out.push_back('\n');
}

// Writes a bare entry object with no trailing newline, unlike the response encoders.
void append_entry_json(std::string& out, const ClipboardEntry& entry) {
  detail::JsonWriter w;
  w.entry(entry);
  out.append(w.view());
}

// The entries are written as one JSON array with no trailing newline.
void append_entries_json(std::string& out, const std::vector<ClipboardEntry>& entries) {
  detail::JsonWriter w;
  w.start_array();
  for (const auto& entry : entries) w.entry(entry);
  w.end_array();
  out.append(w.view());
}

}  // namespace bw::protocol
