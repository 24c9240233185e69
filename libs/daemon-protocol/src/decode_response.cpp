// Client side: a daemon line into a Response.
#include <fmt/format.h>

#include <array>

#include "bw/protocol/codec.hpp"
#include "json_reader.hpp"

namespace bw::protocol {
namespace {

using detail::Reader;
using detail::od::object;
using detail::od::value;

// Slots for the response discriminators "ok", "cliphist" and "event" in detail::Tags, indexed the
// same way as in the request decoder.
enum Tag { kOk, kCliphist, kEvent };

// Always returns false after recording the message, with the found value quoted and cut by
// quote_excerpt.
bool unknown_tag(Reader& reader, std::string_view member, std::string_view found) {
  return reader.fail(fmt::format("unknown \"{}\" value {}", member, detail::quote_excerpt(found)));
}

// Reads one history answer whose "cliphist" tag is already known. Each kind wants at most one
// member and tracks its first occurrence with a local flag, so duplicates are skipped.
bool read_history(Reader& reader, object& obj, std::string_view tag,
                  ClipboardHistoryResponse& out) {
  if (tag == "entries") {
    auto& entries = out.emplace<history::Entries>();
    bool seen = false;
    // "entries" is required. Its array goes through reader.entries, which names the failing
    // element's index in any error.
    if (!reader.fields(obj, [&](std::string_view name, value& v) {
          if (name != "entries" || seen) return reader.skip_member(name, v);
          seen = true;
          return reader.entries(v, name, entries.entries);
        }))
      return false;
    // missing always returns false, so this is true only when the member was seen.
    return seen || reader.missing("entries");
  }
  if (tag == "entry") {
    auto& entry = out.emplace<history::Entry>();
    bool seen = false;
    // Unlike the other kinds there is no missing-member check here: an object without "entry"
    // decodes with the freshly emplaced, unset optional.
    return reader.fields(obj, [&](std::string_view name, value& v) {
      if (name != "entry" || seen) return reader.skip_member(name, v);
      seen = true;
      return reader.optional_entry(v, name, entry.entry);
    });
  }
  // The ok kind carries no data; its members are only validated.
  if (tag == "ok") {
    out.emplace<history::Ok>();
    return reader.fields(
        obj, [&](std::string_view name, value& v) { return reader.skip_member(name, v); });
  }
  // An error answer must carry a "message" string.
  if (tag == "error") {
    auto& error = out.emplace<history::Error>();
    bool seen = false;
    if (!reader.fields(obj, [&](std::string_view name, value& v) {
          if (name != "message" || seen) return reader.skip_member(name, v);
          seen = true;
          return reader.string(v, name, error.message);
        }))
      return false;
    return seen || reader.missing("message");
  }
  return unknown_tag(reader, "cliphist", tag);
}

// Reads the one required string member `member` of a kind into `out`.
bool read_message(Reader& reader, object& obj, std::string_view member, std::string& out) {
  // Used for the clipboard_changed "reason" and the error "message". A second occurrence of the
  // member is skipped, not read again.
  bool seen = false;
  if (!reader.fields(obj, [&](std::string_view name, value& v) {
        if (name != member || seen) return reader.skip_member(name, v);
        seen = true;
        return reader.string(v, name, out);
      }))
    return false;
  return seen || reader.missing(member);
}

// The "status" answer of the recording control.
bool read_status(Reader& reader, object& obj, response::Status& status) {
  // The index of each name here is the case number used in the switch below; index 1,
  // paused_until, is the only optional member.
  constexpr std::array<std::string_view, 5> kMembers{"recording", "paused_until", "port", "display",
                                                     "entries"};
  std::array<bool, 5> seen{};
  if (!reader.fields(obj, [&](std::string_view name, value& v) {
        for (std::size_t i = 0; i < kMembers.size(); ++i) {
          // A mismatch or a repeat moves on to the next name. After the loop, a repeated member
          // therefore reaches skip_member and the first value stays.
          if (name != kMembers[i] || seen[i]) continue;
          seen[i] = true;
          switch (i) {
            case 0:
              return reader.boolean(v, name, status.recording);
            case 1:
              // null resets paused_until; a number sets it.
              return reader.optional_i64(v, name, status.paused_until);
            case 2:
              return reader.string(v, name, status.port);
            case 3:
              return reader.string(v, name, status.display);
            default:
              return reader.i64(v, name, status.entries);
          }
        }
        return reader.skip_member(name, v);
      }))
    return false;
  for (std::size_t i = 0; i < kMembers.size(); ++i) {
    // Every member but paused_until is required, in array order. For example, a status without
    // "port" and "display" reports "port".
    if (i != 1 && !seen[i]) return reader.missing(kMembers[i]);
  }
  return true;
}

// `control`: whether the recording control's answers are known (bwclip) or not (the window).
bool read_response(Reader& reader, object& obj, Response& out, bool control) {
  // Same two-pass scheme as the request decoder: the tag scan finds "ok" and the sub-tag its kind
  // needs, then the branch reads that kind's members.
  detail::Tags tags;
  tags.names[kOk] = "ok";
  tags.names[kCliphist] = "cliphist";
  tags.names[kEvent] = "event";
  // Our own daemon writes the tags first, so the scan usually stops after one or two members.
  auto enough = [](const detail::Tags& t) {
    if (!t.values[kOk]) return false;
    if (*t.values[kOk] == "clipboard_history") return t.values[kCliphist].has_value();
    if (*t.values[kOk] == "event") return t.values[kEvent].has_value();
    return true;
  };
  if (!detail::read_tags(reader, obj, tags, enough)) return false;
  if (!tags.values[kOk]) return detail::absent_tag(reader, tags, kOk);
  std::string_view ok = *tags.values[kOk];
  // Validates and drops every member, for kinds that carry no data.
  auto skip_all = [&] {
    return reader.fields(
        obj, [&](std::string_view name, value& v) { return reader.skip_member(name, v); });
  };

  if (ok == "pong") {
    auto& pong = out.emplace<response::Pong>();
    bool seen = false;
    // A pong must carry "version" as an unsigned 32-bit integer; a value above 4294967295 fails.
    if (!reader.fields(obj, [&](std::string_view name, value& v) {
          if (name != "version" || seen) return reader.skip_member(name, v);
          seen = true;
          return reader.u32(v, name, pong.version);
        }))
      return false;
    return seen || reader.missing("version");
  }
  if (ok == "ack") {
    out.emplace<response::Ack>();
    return skip_all();
  }
  if (ok == "clipboard_history") {
    if (!tags.values[kCliphist]) return detail::absent_tag(reader, tags, kCliphist);
    auto& history = out.emplace<response::ClipboardHistory>();
    return read_history(reader, obj, *tags.values[kCliphist], history.response);
  }
  if (ok == "event") {
    // An event answer needs its "event" sub-tag before its kind can be chosen.
    if (!tags.values[kEvent]) return detail::absent_tag(reader, tags, kEvent);
    auto& event = out.emplace<response::Event>();
    std::string_view kind = *tags.values[kEvent];
    // Only clipboard_changed is decoded in full, and it requires a "reason" string.
    if (kind == "clipboard_changed") {
      return read_message(reader, obj, "reason",
                          event.event.emplace<event::ClipboardChanged>().reason);
    }
    // Another stream's event: kept by name only, for the relay to skip.
    event.event.emplace<event::Unknown>().event.assign(kind);
    // Members of an unknown event are validated but not kept.
    return skip_all();
  }
  if (ok == "end") {
    out.emplace<response::End>();
    return skip_all();
  }
  if (ok == "error") {
    return read_message(reader, obj, "message", out.emplace<response::Error>().message);
  }
  // A status answer is accepted only when `control` is set. The window decoder falls through to
  // unknown_tag and reports an unknown "ok" value "status".
  if (ok == "status" && control) return read_status(reader, obj, out.emplace<response::Status>());
  return unknown_tag(reader, "ok", ok);
}

bool read_window_response(Reader& reader, object& obj, Response& out) {
  // The decoder for the window, which does not accept status answers.
  return read_response(reader, obj, out, false);
}

bool read_control_response(Reader& reader, object& obj, Response& out) {
  // The decoder for the recording control, which also accepts status answers.
  return read_response(reader, obj, out, true);
}

}  // namespace

// An exact text comparison: a failure text that only contains kInvalidUtf8Text does not count.
bool is_invalid_utf8(std::string_view failure_text) noexcept {
  return failure_text == kInvalidUtf8Text;
}

// Window decoding with a caller-chosen buffer_size passed through to decode_line.
bw::Result<Response> decode_response_padded(std::string_view line, std::size_t buffer_size) {
  return detail::decode_line<Response>(line, buffer_size, "response", read_window_response);
}

// The recording control's decoder; it always passes a buffer_size of 0.
bw::Result<Response> decode_control_response(std::string_view line) {
  return detail::decode_line<Response>(line, 0, "response", read_control_response);
}

// Window decoding with a buffer_size of 0.
bw::Result<Response> decode_response(std::string_view line) {
  return decode_response_padded(line, 0);
}

}  // namespace bw::protocol
