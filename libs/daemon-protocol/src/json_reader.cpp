// Typed reading of JSON members with failure texts that name the member and the wanted type.
#include "json_reader.hpp"

#include <fmt/format.h>

#include <cstring>

#include "json_writer.hpp"

namespace bw::protocol::detail {
namespace {

// Our longest member name is 11 characters; even with every character written as a \u escape
// its raw form stays within this many bytes.
constexpr std::size_t kMaxKnownKeyRaw = 72;

// Parser and copy buffer capacity above which they are released after a decode.
constexpr std::size_t kKeepCapacity = std::size_t{4} << 20;

}  // namespace

// Sets the reader's place, a member name with an optional index, for the length of one nested
// read, so that fail prefixes its message with that place. The destructor puts the previous place
// back on every exit path, early returns included, and copying is deleted so that restore happens
// exactly once.
class PlaceGuard {
 public:
  PlaceGuard(Reader& reader, std::string_view member, std::optional<std::size_t> index)
      : reader_(reader), saved_(reader.place_) {
    // `indexed` separates index 0 from no index at all: entries passes 0 for its first element,
    // while optional_entry passes nullopt.
    reader_.place_ = {member, index.value_or(0), index.has_value()};
  }
  ~PlaceGuard() { reader_.place_ = saved_; }
  PlaceGuard(const PlaceGuard&) = delete;
  PlaceGuard& operator=(const PlaceGuard&) = delete;

 private:
  Reader& reader_;
  Reader::Place saved_;
};

// thread_local gives each thread its own parser and copy buffer, reused by later decodes on that
// thread instead of being shared across threads.
ParseSlot& parse_slot() {
  thread_local ParseSlot slot;
  return slot;
}

// The limit is 4 << 20, i.e. 4194304 bytes. A bigger parser is replaced by a fresh one, and the
// copy is swapped with an empty string because clear would keep its capacity.
void release_if_large(ParseSlot& slot) {
  if (slot.parser.capacity() > kKeepCapacity) slot.parser = od::parser{};
  if (slot.copy.capacity() > kKeepCapacity) std::string{}.swap(slot.copy);
}

// Keeps at most 64 bytes, quoted and escaped through the JSON writer, with an ellipsis after the
// closing quote when the text was cut.
std::string quote_excerpt(std::string_view text) {
  constexpr std::size_t kMax = 64;
  bool cut = text.size() > kMax;
  if (cut) {
    std::size_t end = kMax;
    // Never cut inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  JsonWriter w;
  w.string(text);
  std::string out(w.view());
  if (cut) out += "…";
  return out;
}

// Only the first failure is kept; later calls leave error_ unchanged. Every call returns false, so
// `return fail(...)` both records the error and unwinds. The place set by PlaceGuard gives either
// "entries[2]: text" or "entry: text".
bool Reader::fail(std::string text) {
  if (!error_.empty()) return false;
  if (place_.member.empty()) {
    error_ = std::move(text);
  } else if (place_.indexed) {
    error_ = fmt::format("{}[{}]: {}", place_.member, place_.index, text);
  } else {
    error_ = fmt::format("{}: {}", place_.member, text);
  }
  return false;
}

bool Reader::fail_json(simdjson::error_code code, std::string_view member,
                       std::string_view expected) {
  // A type or number error on a named member becomes "member "x" must be <expected>". Any other
  // code, or no member name, is reported as malformed JSON with simdjson's own message.
  if (!member.empty() && is_type_error(code))
    return fail(fmt::format("member \"{}\" must be {}", member, expected));
  return fail(fmt::format("malformed JSON ({})", simdjson::error_message(code)));
}

bool is_type_error(simdjson::error_code code) {
  // Codes that mean the JSON was well formed but the value had the wrong type or did not fit the
  // wanted number type.
  return code == simdjson::INCORRECT_TYPE || code == simdjson::NUMBER_ERROR ||
         code == simdjson::NUMBER_OUT_OF_RANGE;
}

bool absent_tag(Reader& reader, const Tags& tags, int tag) {
  // not_string marks a tag member that was present but not a string. It is reported as a type
  // error, while a truly absent tag is reported as missing.
  if (tags.not_string[tag])
    return reader.fail_json(simdjson::INCORRECT_TYPE, tags.names[tag], "a string");
  return reader.missing(tags.names[tag]);
}

bool Reader::missing(std::string_view member) {
  return fail(fmt::format("missing member \"{}\"", member));
}

// Yields the member name, without quotes, as a view that usually points straight into the input.
// Only a key containing an escape is unescaped into a buffer of its own.
bool Reader::key(od::field& field, std::string_view& out) {
  od::raw_json_string raw = field.key();
  const char* start = raw.raw();
  const char* p = start;
  // The string is known to be closed by a quote within the padded input.
  while (*p != '"' && *p != '\\') ++p;
  // No backslash before the closing quote means no escapes, so the raw bytes are the name and no
  // copy is needed.
  if (*p == '"') {
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
  }
  std::size_t raw_length = 0;
  // Scans at most 73 raw bytes. A key whose closing quote is not found in that span cannot be a
  // known member, so raw_length stays 0.
  for (const char* q = start; static_cast<std::size_t>(q - start) <= kMaxKnownKeyRaw; ++q) {
    if (*q == '\\') {
      ++q;  // the escaped character cannot end the key
      continue;
    }
    if (*q == '"') {
      raw_length = static_cast<std::size_t>(q - start);
      break;
    }
  }
  // An over-long escaped key gives an empty name, which matches no known member and is therefore
  // skipped rather than failed.
  if (raw_length == 0) {
    out = {};
    return true;
  }
  // Unescape into a buffer of our own: the parser's string buffer is sized for one pass.
  thread_local std::uint8_t buffer[kMaxKnownKeyRaw + 2 * simdjson::SIMDJSON_PADDING];
  std::uint8_t* dst = buffer;
  auto result = parser->unescape(raw, dst);
  if (result.error()) return fail_json(result.error());
  out = result.value_unsafe();
  return true;
}

bool Reader::skip(od::value& value, int depth) {
  // Our messages nest four levels deep; anything far deeper is not one of them.
  constexpr int kMaxDepth = 32;
  // Each call goes one level deeper for object members and array elements, so a value nested more
  // than 32 levels below the first call fails here.
  if (depth > kMaxDepth) return fail("JSON nested too deeply");
  od::json_type type;
  if (auto code = value.type().get(type)) return fail_json(code);
  // Every kind of value is actually read, not jumped over, so malformed content inside an ignored
  // member still fails the decode.
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto code = value.get_object().get(object)) return fail_json(code);
      return fields(object,
                    [&](std::string_view, od::value& member) { return skip(member, depth + 1); });
    }
    case od::json_type::array: {
      od::array array;
      if (auto code = value.get_array().get(array)) return fail_json(code);
      for (auto item : array) {
        od::value element;
        if (auto code = std::move(item).get(element)) return fail_json(code);
        if (!skip(element, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      std::string_view text;
      if (auto code = value.get_string().get(text)) return fail_json(code);
      return true;
    }
    case od::json_type::number: {
      od::number number;
      if (auto code = value.get_number().get(number)) return fail_json(code);
      return true;
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (auto code = value.get_bool().get(flag)) return fail_json(code);
      return true;
    }
    case od::json_type::null: {
      bool null = false;
      if (auto code = value.is_null().get(null)) return fail_json(code);
      // is_null can succeed with false for a broken literal that starts like null; that case is
      // reported as a bad literal.
      return null || fail("malformed JSON (bad literal)");
    }
  }
  // Reached only if type() reports a value outside the cases above.
  return fail("malformed JSON");
}

bool Reader::skip_member(std::string_view name, od::value& value) {
  // A kind's reader walks the object after the tag pass and meets the tag members again. A string
  // tag is accepted through its raw form without being unescaped a second time, and empty slots in
  // tag_names are passed over.
  for (auto tag : tag_names) {
    if (tag.empty() || tag != name) continue;
    od::raw_json_string raw;
    if (value.get_raw_json_string().get(raw) == simdjson::SUCCESS) return true;
    // A tag member whose value is not a string gets the full recursive check.
    break;  // not a string: checked like any other value
  }
  return skip(value);
}

bool Reader::is_null(od::value& value, bool& null) {
  // On an error the message names no member and no type; it reads as malformed JSON.
  if (auto code = value.is_null().get(null)) return fail_json(code);
  return true;
}

bool Reader::string_view(od::value& value, std::string_view member, std::string_view& out) {
  // On a type error the message names the member and "a string".
  if (auto code = value.get_string().get(out)) return fail_json(code, member, "a string");
  return true;
}

bool Reader::string(od::value& value, std::string_view member, std::string& out) {
  std::string_view text;
  if (!string_view(value, member, text)) return false;
  // Copies out of the parser's string buffer so that the result outlives the parse.
  out.assign(text);
  return true;
}

bool Reader::optional_string(od::value& value, std::string_view member,
                             std::optional<std::string>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  return string(value, member, out.emplace());
}

bool Reader::i64(od::value& value, std::string_view member, std::int64_t& out) {
  // A fraction such as 1.5, or a number outside the signed 64-bit range, fails with "must be a
  // signed 64-bit integer".
  if (auto code = value.get_int64().get(out))
    return fail_json(code, member, "a signed 64-bit integer");
  return true;
}

bool Reader::optional_i64(od::value& value, std::string_view member,
                          std::optional<std::int64_t>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  return i64(value, member, out.emplace());
}

// Never fails on a wrong type, only on malformed JSON. The result is set only for a whole number
// of 0 or more: -3 or "7" leave it empty, and a fraction such as 2.5 fails get_int64, is validated
// by skip and also leaves it empty.
bool Reader::lenient_count(od::value& value, std::optional<std::int64_t>& out) {
  out.reset();
  od::json_type type;
  if (auto code = value.type().get(type)) return fail_json(code);
  std::int64_t count = 0;
  // A number that is not a whole one stays unread here and is checked as JSON below.
  if (type == od::json_type::number && value.get_int64().get(count) == simdjson::SUCCESS) {
    if (count >= 0) out = count;
    return true;
  }
  return skip(value);
}

bool Reader::u32(od::value& value, std::string_view member, std::uint32_t& out) {
  std::uint64_t wide = 0;
  // Read as a 64-bit unsigned value first so that the range check below can run. A negative number
  // fails already at this step.
  if (auto code = value.get_uint64().get(wide))
    return fail_json(code, member, "an unsigned 32-bit integer");
  // For example, 4294967296 fits in 64 bits but not in 32 bits, and fails with the same text as a
  // type error.
  if (wide > UINT32_MAX)
    return fail(fmt::format("member \"{}\" must be an unsigned 32-bit integer", member));
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool Reader::optional_u32(od::value& value, std::string_view member,
                          std::optional<std::uint32_t>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  return u32(value, member, out.emplace());
}

bool Reader::boolean(od::value& value, std::string_view member, bool& out) {
  // Only true or false is accepted; 0 and 1 fail as a type error.
  if (auto code = value.get_bool().get(out)) return fail_json(code, member, "true or false");
  return true;
}

namespace {

// Calls fn(element) for each array element; a non-array fails with `expected`.
template <class Fn>
bool each_element(Reader& reader, od::value& value, std::string_view member,
                  std::string_view expected, Fn&& fn) {
  // A non-array fails with the caller's wanted type. A failure on an element itself is reported as
  // malformed JSON without a member name.
  od::array array;
  if (auto code = value.get_array().get(array)) return reader.fail_json(code, member, expected);
  for (auto item : array) {
    od::value element;
    if (auto code = std::move(item).get(element)) return reader.fail_json(code);
    if (!fn(element)) return false;
  }
  return true;
}

}  // namespace

bool Reader::i64_array(od::value& value, std::string_view member, std::vector<std::int64_t>& out) {
  constexpr std::string_view kWanted = "an array of signed 64-bit integers";
  // Cleared first, so on failure `out` holds only the elements read before the failing one.
  out.clear();
  return each_element(*this, value, member, kWanted, [&](od::value& element) {
    std::int64_t number = 0;
    if (auto code = element.get_int64().get(number)) return fail_json(code, member, kWanted);
    out.push_back(number);
    return true;
  });
}

bool Reader::optional_i64_array(od::value& value, std::string_view member,
                                std::optional<std::vector<std::int64_t>>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  return i64_array(value, member, out.emplace());
}

bool Reader::optional_string_array(od::value& value, std::string_view member,
                                   std::optional<std::vector<std::string>>& out) {
  constexpr std::string_view kWanted = "an array of strings";
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  // emplace drops any earlier list before the elements are read.
  auto& list = out.emplace();
  return each_element(*this, value, member, kWanted, [&](od::value& element) {
    std::string_view text;
    if (auto code = element.get_string().get(text)) return fail_json(code, member, kWanted);
    list.emplace_back(text);
    return true;
  });
}

bool Reader::optional_bool_array(od::value& value, std::string_view member,
                                 std::optional<std::vector<bool>>& out) {
  constexpr std::string_view kWanted = "an array of true or false";
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  // emplace drops any earlier list, so the flags read here replace it rather than adding to it.
  auto& list = out.emplace();
  return each_element(*this, value, member, kWanted, [&](od::value& element) {
    bool flag = false;
    if (auto code = element.get_bool().get(flag)) return fail_json(code, member, kWanted);
    list.push_back(flag);
    return true;
  });
}

namespace {

// A member name against a literal of the same length, compared with the length known at compile
// time so it becomes a few integer compares instead of a call for every member of every entry.
template <std::size_t N>
bool is(std::string_view name, const char (&literal)[N]) noexcept {
  // N counts the literal's terminating NUL, hence N - 1. For "id", N is 3 and two bytes are
  // compared.
  return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

}  // namespace

// Reads one entry object into `out`. A bit mask marks the members seen; only the first occurrence
// of each is read, and unknown or repeated members are validated and dropped. id, kind, pinned and
// seq are required and checked in that order; members that are absent keep whatever `out` held.
bool Reader::entry(od::value& value, ClipboardEntry& out) {
  od::object object;
  if (auto code = value.get_object().get(object)) return fail_json(code, "entry", "an object");
  // One bit per known member; fourteen bits fit in an unsigned.
  enum Member : unsigned {
    kId = 1u << 0,
    kKind = 1u << 1,
    kText = 1u << 2,
    kImagePath = 1u << 3,
    kWidth = 1u << 4,
    kHeight = 1u << 5,
    kFilePaths = 1u << 6,
    kFileSizes = 1u << 7,
    kFileIsDir = 1u << 8,
    kSourceApp = 1u << 9,
    kCreatedAt = 1u << 10,
    kPinned = 1u << 11,
    kSeq = 1u << 12,
    kFileCount = 1u << 13,
  };
  unsigned seen = 0;
  // Answers whether this is the first occurrence of the member; later ones are ignored.
  auto first = [&seen](unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
  };
  // The switch holds every known name's length, so any other length goes straight to skip.
  bool good = fields(object, [&](std::string_view name, od::value& v) -> bool {
    // Dispatch on length first: this runs for every member of every listed entry.
    switch (name.size()) {
      case 2:
        if (is(name, "id") && first(kId)) return i64(v, name, out.id);
        break;
      case 3:
        if (is(name, "seq") && first(kSeq)) return i64(v, name, out.seq);
        break;
      case 4:
        if (is(name, "kind") && first(kKind)) {
          std::string_view kind;
          if (!string_view(v, name, kind)) return false;
          auto parsed = parse_kind(kind);
          // The entry fails on a kind string that parse_kind does not know, with the value quoted
          // and cut.
          if (!parsed) return fail(fmt::format("unknown \"kind\" value {}", quote_excerpt(kind)));
          out.kind = *parsed;
          return true;
        }
        if (is(name, "text") && first(kText)) return optional_string(v, name, out.text);
        break;
      case 5:
        if (is(name, "width") && first(kWidth)) return optional_i64(v, name, out.width);
        break;
      case 6:
        if (is(name, "height") && first(kHeight)) return optional_i64(v, name, out.height);
        if (is(name, "pinned") && first(kPinned)) return boolean(v, name, out.pinned);
        break;
      case 10:
        if (is(name, "image_path") && first(kImagePath))
          return optional_string(v, name, out.image_path);
        if (is(name, "file_paths") && first(kFilePaths))
          return optional_string_array(v, name, out.file_paths);
        if (is(name, "file_sizes") && first(kFileSizes))
          return optional_i64_array(v, name, out.file_sizes);
        if (is(name, "source_app") && first(kSourceApp))
          return optional_string(v, name, out.source_app);
        // A bad file_count never fails the entry; lenient_count leaves it empty instead.
        if (is(name, "file_count") && first(kFileCount)) return lenient_count(v, out.file_count);
        if (is(name, "created_at") && first(kCreatedAt)) {
          std::optional<std::int64_t> created;
          if (!optional_i64(v, name, created)) return false;
          // A null created_at is stored as 0, while an absent one leaves the field as it was.
          out.created_at = created.value_or(0);
          return true;
        }
        break;
      case 11:
        if (is(name, "file_is_dir") && first(kFileIsDir))
          return optional_bool_array(v, name, out.file_is_dir);
        break;
      default:
        break;
    }
    return skip(v);
  });
  if (!good) return false;
  // Checked only after the whole object parsed cleanly. An entry lacking both id and seq reports
  // "id".
  if (!(seen & kId)) return missing("id");
  if (!(seen & kKind)) return missing("kind");
  if (!(seen & kPinned)) return missing("pinned");
  if (!(seen & kSeq)) return missing("seq");
  return true;
}

// null resets the optional. Otherwise the read runs under the place "entry" with no index, so an
// error reads "entry: missing member "seq"".
bool Reader::optional_entry(od::value& value, std::string_view member,
                            std::optional<ClipboardEntry>& out) {
  bool null = false;
  if (!is_null(value, null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  PlaceGuard place(*this, member, std::nullopt);
  return entry(value, out.emplace());
}

// Clears `out` first, then reads each element as an entry under the place member[index].
bool Reader::entries(od::value& value, std::string_view member, std::vector<ClipboardEntry>& out) {
  constexpr std::string_view kWanted = "an array of entries";
  out.clear();
  od::array array;
  if (auto code = value.get_array().get(array)) return fail_json(code, member, kWanted);
  // One allocation of the right size: growing a vector of a thousand entries moves them ten
  // times and touches twice the memory. Counting steps over the structure only.
  if (count_entries) {
    std::size_t count = 0;
    if (auto code = array.count_elements().get(count)) {
      count_failed = true;
      return fail_json(code);
    }
    out.reserve(count);
  }
  std::size_t index = 0;
  for (auto item : array) {
    od::value element;
    if (auto code = std::move(item).get(element)) return fail_json(code);
    // Zero-based: a failure in the third element reads as "entries[2]: ...". The guard restores
    // the place before the next element.
    PlaceGuard place(*this, member, index++);
    // The entry is constructed in the vector before it is read, so a failed read leaves a partly
    // filled last element.
    if (!entry(element, out.emplace_back())) return false;
  }
  return true;
}

}  // namespace bw::protocol::detail
