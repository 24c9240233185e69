// Daemon side: a client line into a Request.
#include <fmt/format.h>

#include "bw/protocol/codec.hpp"
#include "json_reader.hpp"

namespace bw::protocol {
namespace {

using detail::Reader;
using detail::od::object;
using detail::od::value;

// Indexes into the names and values arrays of detail::Tags: read_request stores each
// discriminator's member name at its index and reads the value found for it back from the same
// slot.
enum Tag { kOp, kCliphist, kStream };

// Records the failure on the reader and returns its false result, so callers can simply return it.
// The found value goes through quote_excerpt, so a long value is cut and quoted rather than copied
// whole into the message.
bool unknown_tag(Reader& reader, std::string_view member, std::string_view found) {
  return reader.fail(fmt::format("unknown \"{}\" value {}", member, detail::quote_excerpt(found)));
}

// Reads the members named in `members` (first occurrence each) through `read(index, value)` and
// fails on the first required one that is missing.
template <std::size_t N, class Read>
bool read_members(Reader& reader, object& obj, const std::array<std::string_view, N>& members,
                  const std::array<bool, N>& required, Read&& read) {
  // One flag per wanted member. A repeated member, such as a second "id", fails the !seen test and
  // goes to skip_member, so the first value is kept while the later one must still be well-formed
  // JSON.
  std::array<bool, N> seen{};
  if (!reader.fields(obj, [&](std::string_view name, value& v) {
        for (std::size_t i = 0; i < N; ++i) {
          if (name == members[i] && !seen[i]) {
            seen[i] = true;
            return read(i, name, v);
          }
        }
        // Any other member, including the tag members already read by read_tags, is validated and
        // dropped rather than rejected.
        return reader.skip_member(name, v);
      }))
    return false;
  // The required check runs only after the whole object has been walked. It reports the first
  // absent member in array order; for example, a list request with neither filter nor query
  // reports "filter".
  for (std::size_t i = 0; i < N; ++i) {
    if (required[i] && !seen[i]) return reader.missing(members[i]);
  }
  return true;
}

// Walks every member only to validate it, so a kind with no payload still fails on malformed JSON
// further along the object.
bool skip_all(Reader& reader, object& obj) {
  return reader.fields(
      obj, [&](std::string_view name, value& v) { return reader.skip_member(name, v); });
}

// A kind with no members of its own.
template <class Kind>
bool bare(Reader& reader, object& obj, Request& out) {
  out.emplace<Kind>();
  return skip_all(reader, obj);
}

// Shared by copy, remove, get and paste: exactly one required member, "id", as a signed 64-bit
// integer.
bool read_id(Reader& reader, object& obj, std::int64_t& id) {
  return read_members<1>(
      reader, obj, {"id"}, {true},
      [&](std::size_t, std::string_view name, value& v) { return reader.i64(v, name, id); });
}

// `tag` is the "cliphist" value found by read_request. Each branch emplaces its alternative first
// and fills it through the returned reference, so on failure `out` may hold a partly read kind.
bool read_history(Reader& reader, object& obj, std::string_view tag, ClipboardHistoryRequest& out) {
  if (tag == "list") {
    auto& list = out.emplace<history::List>();
    // filter and query are required and limit is optional. A null limit resets it through
    // optional_u32, while an absent limit leaves the freshly emplaced value as constructed.
    return read_members<3>(reader, obj, {"filter", "query", "limit"}, {true, true, false},
                           [&](std::size_t i, std::string_view name, value& v) {
                             if (i == 0) {
                               std::string_view filter;
                               if (!reader.string_view(v, name, filter)) return false;
                               // A string that parse_filter does not know fails as an unknown
                               // "filter" value, not as a type error.
                               auto parsed = parse_filter(filter);
                               if (!parsed) return unknown_tag(reader, "filter", filter);
                               list.filter = *parsed;
                               return true;
                             }
                             if (i == 1) return reader.string(v, name, list.query);
                             // Only index 2, "limit", reaches this line.
                             return reader.optional_u32(v, name, list.limit);
                           });
  }
  if (tag == "copy") return read_id(reader, obj, out.emplace<history::Copy>().id);
  if (tag == "copy_many") {
    auto& many = out.emplace<history::CopyMany>();
    return read_members<1>(reader, obj, {"ids"}, {true},
                           [&](std::size_t, std::string_view name, value& v) {
                             return reader.i64_array(v, name, many.ids);
                           });
  }
  if (tag == "pin") {
    auto& pin = out.emplace<history::Pin>();
    return read_members<2>(reader, obj, {"id", "pinned"}, {true, true},
                           [&](std::size_t i, std::string_view name, value& v) {
                             return i == 0 ? reader.i64(v, name, pin.id)
                                           : reader.boolean(v, name, pin.pinned);
                           });
  }
  if (tag == "remove") return read_id(reader, obj, out.emplace<history::Remove>().id);
  if (tag == "clear") {
    // clear carries no members; anything else in the object is validated and ignored.
    out.emplace<history::Clear>();
    return skip_all(reader, obj);
  }
  if (tag == "get") return read_id(reader, obj, out.emplace<history::Get>().id);
  // Reached for any "cliphist" value not matched above, e.g. "delete".
  return unknown_tag(reader, "cliphist", tag);
}

// Works in two passes over the same object: read_tags first finds the discriminators "op",
// "cliphist" and "stream", then the branch for the op reads that kind's own members.
bool read_request(Reader& reader, object& obj, Request& out) {
  detail::Tags tags;
  tags.names[kOp] = "op";
  tags.names[kCliphist] = "cliphist";
  tags.names[kStream] = "stream";
  // Tells read_tags when the tags found so far settle the kind: only "op" for most ops, but "op"
  // plus "cliphist" for clipboard_history and "op" plus "stream" for subscribe.
  auto enough = [](const detail::Tags& t) {
    if (!t.values[kOp]) return false;
    if (*t.values[kOp] == "clipboard_history") return t.values[kCliphist].has_value();
    if (*t.values[kOp] == "subscribe") return t.values[kStream].has_value();
    return true;
  };
  if (!detail::read_tags(reader, obj, tags, enough)) return false;
  // absent_tag separates an "op" that is present but not a string (a type error) from one that is
  // missing.
  if (!tags.values[kOp]) return detail::absent_tag(reader, tags, kOp);
  std::string_view op = *tags.values[kOp];

  if (op == "ping") {
    out.emplace<request::Ping>();
    return skip_all(reader, obj);
  }
  if (op == "lease") {
    auto& lease = out.emplace<request::Lease>();
    return read_members<1>(reader, obj, {"app"}, {true},
                           [&](std::size_t, std::string_view name, value& v) {
                             return reader.string(v, name, lease.app);
                           });
  }
  if (op == "subscribe") {
    // A subscribe needs "stream", and only the value "clipboard" is accepted; any other stream
    // name fails as unknown.
    if (!tags.values[kStream]) return detail::absent_tag(reader, tags, kStream);
    if (*tags.values[kStream] != "clipboard")
      return unknown_tag(reader, "stream", *tags.values[kStream]);
    out.emplace<request::Subscribe>().stream = StreamRequest::Clipboard;
    return skip_all(reader, obj);
  }
  if (op == "clipboard_history") {
    // clipboard_history cannot be decoded without its "cliphist" sub-tag.
    if (!tags.values[kCliphist]) return detail::absent_tag(reader, tags, kCliphist);
    return read_history(reader, obj, *tags.values[kCliphist],
                        out.emplace<request::ClipboardHistory>().request);
  }
  if (op == "pause") {
    // "seconds" is optional. null resets it, and an absent member leaves the freshly emplaced
    // value as constructed.
    auto& seconds = out.emplace<request::Pause>().seconds;
    auto read = [&](std::size_t, std::string_view name, value& v) {
      return reader.optional_u32(v, name, seconds);
    };
    return read_members<1>(reader, obj, {"seconds"}, {false}, read);
  }
  // resume and status carry no members of their own, so any extra members are only validated.
  if (op == "resume") return bare<request::Resume>(reader, obj, out);
  if (op == "status") return bare<request::Status>(reader, obj, out);
  if (op == "paste") return read_id(reader, obj, out.emplace<request::Paste>().id);
  // An op not matched by any branch above, such as "Ping" with a capital letter, since the
  // comparisons are exact.
  return unknown_tag(reader, "op", op);
}

}  // namespace

// Passes buffer_size straight to decode_line, with read_request as the per-object reader and
// "request" as the name used in its messages.
bw::Result<Request> decode_request_padded(std::string_view line, std::size_t buffer_size) {
  return detail::decode_line<Request>(line, buffer_size, "request", read_request);
}

// Same as decode_request_padded with a buffer_size of 0.
bw::Result<Request> decode_request(std::string_view line) {
  return decode_request_padded(line, 0);
}

}  // namespace bw::protocol
