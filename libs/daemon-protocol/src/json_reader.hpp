// Private: reading daemon lines with simdjson On-Demand into message values.
//
// Objects are read field by field in one forward pass; a tagged object is read in two passes (the
// tags first, then the members the tags call for), because members may come in any order.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"
#include "bw/protocol/codec.hpp"
#include "bw/protocol/messages.hpp"

namespace bw::protocol::detail {

namespace od = simdjson::ondemand;

// Collects the first failure of a decode and the place where it happened.
class Reader {
 public:
  // Records a failure (prefixed with the current place) and answers false.
  bool fail(std::string text);
  // A failure of the JSON text itself, or of a value's type when `member` is given.
  bool fail_json(simdjson::error_code code, std::string_view member = {},
                 std::string_view expected = {});
  bool missing(std::string_view member);

  const std::string& error() const { return error_; }

  // The key of a field without copying when it has no escapes. A key too long to be one of
  // ours comes back as "" (unknown) without being unescaped.
  bool key(od::field& field, std::string_view& out);

  // Reads and checks a value that the message does not use. The parser would otherwise step
  // over it without looking, letting malformed JSON through.
  bool skip(od::value& value, int depth = 0);
  // skip() for a member of the message object itself. The tags were read (and checked) by the
  // first pass; they are stepped over unread, since the parser keeps room to unescape each
  // string of the line only once.
  bool skip_member(std::string_view name, od::value& value);
  std::string_view tag_names[3];

  // Calls fn(key, value) for each field in document order; fn answers false to stop with a failure
  // and must consume the value (read it or skip() it).
  template <class Fn>
  bool fields(od::object& object, Fn&& fn) {
    for (auto item : object) {
      if (auto code = item.error()) return fail_json(code);
      // In place: copying the field out of its result stalls on every member of every entry.
      od::field& field = item.value_unsafe();
      std::string_view name;
      if (!key(field, name)) return false;
      if (!fn(name, field.value())) return false;
    }
    return true;
  }

  bool string(od::value& value, std::string_view member, std::string& out);
  bool string_view(od::value& value, std::string_view member, std::string_view& out);
  bool optional_string(od::value& value, std::string_view member, std::optional<std::string>& out);
  bool i64(od::value& value, std::string_view member, std::int64_t& out);
  bool optional_i64(od::value& value, std::string_view member, std::optional<std::int64_t>& out);
  // A count of our own that a daemon of another make may send as anything: a value that is not a
  // count (another type, a fraction, a negative number) leaves it absent instead of failing.
  bool lenient_count(od::value& value, std::optional<std::int64_t>& out);
  bool u32(od::value& value, std::string_view member, std::uint32_t& out);
  bool optional_u32(od::value& value, std::string_view member, std::optional<std::uint32_t>& out);
  bool boolean(od::value& value, std::string_view member, bool& out);
  bool i64_array(od::value& value, std::string_view member, std::vector<std::int64_t>& out);
  bool optional_i64_array(od::value& value, std::string_view member,
                          std::optional<std::vector<std::int64_t>>& out);
  bool optional_string_array(od::value& value, std::string_view member,
                             std::optional<std::vector<std::string>>& out);
  bool optional_bool_array(od::value& value, std::string_view member,
                           std::optional<std::vector<bool>>& out);
  bool entry(od::value& value, ClipboardEntry& out);
  bool optional_entry(od::value& value, std::string_view member,
                      std::optional<ClipboardEntry>& out);
  bool entries(od::value& value, std::string_view member, std::vector<ClipboardEntry>& out);

  od::parser* parser = nullptr;
  // entries() counts a list before reading it, to size it once. Counting steps over the entries
  // without looking, so on malformed text it fails somewhere else than a full read would; it
  // then says so, and the line is read again without counting for the readable failure text.
  bool count_entries = true;
  bool count_failed = false;

 private:
  friend class PlaceGuard;
  bool is_null(od::value& value, bool& null);

  // Where the reader is, for failure texts: "entries[3]" while reading an entry of a list.
  // Kept as parts so that the text is only made when something fails.
  struct Place {
    std::string_view member;
    std::size_t index = 0;
    bool indexed = false;
  };

  std::string error_;
  Place place_;
};

// The first value of each tag member of a tagged object: its text, or a mark that it was no
// string. A tag is only checked once the chosen kind uses it; until then it is a member like any
// other, whichever order the members come in.
struct Tags {
  static constexpr int kCount = 3;
  std::string_view names[kCount];
  std::optional<std::string_view> values[kCount];
  bool not_string[kCount] = {};
};

// A value of another type than asked for (as opposed to JSON that is broken).
bool is_type_error(simdjson::error_code code);

// The failure for a tag the chosen kind needs and `tags` does not hold as a string.
bool absent_tag(Reader& reader, const Tags& tags, int tag);

// Reads the tags of an object (first occurrence each), then rewinds the object.
// `enough(tags)` lets the scan stop early once the tags it needs are known.
template <class Enough>
bool read_tags(Reader& reader, od::object& object, Tags& tags, Enough&& enough) {
  for (int i = 0; i < Tags::kCount; ++i) reader.tag_names[i] = tags.names[i];
  for (auto item : object) {
    od::field field;
    if (auto code = std::move(item).get(field)) return reader.fail_json(code);
    std::string_view name;
    if (!reader.key(field, name)) return false;
    for (int i = 0; i < Tags::kCount; ++i) {
      if (tags.names[i].empty() || name != tags.names[i] || tags.values[i] || tags.not_string[i])
        continue;
      std::string_view value;
      od::value v = field.value();
      if (auto code = v.get_string().get(value)) {
        if (!is_type_error(code)) return reader.fail_json(code);
        tags.not_string[i] = true;
      } else {
        tags.values[i] = value;
      }
    }
    if (enough(tags)) break;
  }
  if (auto code = object.reset().error()) return reader.fail_json(code);
  return true;
}

// Parses `line` as one JSON object and hands it to `read(reader, object, out)`; checks that
// nothing follows the object. `what` names the message kind in failure texts.
template <class T, class Read>
bw::Result<T> decode_line(std::string_view line, std::size_t buffer_size, std::string_view what,
                          Read&& read);

// The per-thread parser and padded copy buffer behind decode_line.
struct ParseSlot {
  od::parser parser;
  std::string copy;
};
ParseSlot& parse_slot();
void release_if_large(ParseSlot& slot);
// Quotes a received text for a failure message, shortened to a readable length.
std::string quote_excerpt(std::string_view text);

template <class T, class Read>
bw::Result<T> decode_line(std::string_view line, std::size_t buffer_size, std::string_view what,
                          Read&& read) {
  auto failed = [&](const std::string& text) {
    return bw::fail("invalid " + std::string(what) + ": " + text);
  };
  if (!simdjson::validate_utf8(line.data(), line.size()))
    return bw::fail(std::string(kInvalidUtf8Text));
  ParseSlot& slot = parse_slot();
  const char* data = line.data();
  std::size_t capacity = buffer_size;
  if (buffer_size < line.size() || buffer_size - line.size() < simdjson::SIMDJSON_PADDING) {
    slot.copy.assign(line);
    slot.copy.append(simdjson::SIMDJSON_PADDING, '\0');
    data = slot.copy.data();
    capacity = slot.copy.size();
  }
  Reader reader;
  T out{};
  auto attempt = [&](bool count_entries) {
    reader = Reader{};
    reader.parser = &slot.parser;
    reader.count_entries = count_entries;
    out = T{};
    od::document doc;
    if (auto code = slot.parser.iterate(data, line.size(), capacity).get(doc))
      return reader.fail_json(code);
    od::object object;
    if (auto code = doc.get_object().get(object)) {
      return reader.fail(code == simdjson::INCORRECT_TYPE
                             ? "not a JSON object"
                             : std::string("malformed JSON (") + simdjson::error_message(code) +
                                   ")");
    }
    if (!read(reader, object, out)) return false;
    // At the end of the input the parser has no current location left.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      return reader.fail("unexpected content after the JSON object");
    }
    return true;
  };
  bool good = attempt(true);
  if (!good && reader.count_failed) good = attempt(false);
  release_if_large(slot);
  if (!good) return failed(reader.error());
  return out;
}

}  // namespace bw::protocol::detail
