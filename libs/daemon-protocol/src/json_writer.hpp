// Private: the compact JSON writer every encoder of this library shares.
#pragma once

// RapidJSON 1.1's stack adds to its null pointer before the first allocation; harmless on every
// platform we build for, but clang's pointer-overflow check stops a sanitizer run on it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "bw/protocol/messages.hpp"

namespace bw::protocol::detail {

// RapidJSON writes UTF-8 through unchanged and escapes only quotes, backslashes and control
// characters, which is the wire form.
class JsonWriter {
 public:
  JsonWriter();
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void start_object() { writer_.StartObject(); }
  void end_object() { writer_.EndObject(); }
  void start_array() { writer_.StartArray(); }
  void end_array() { writer_.EndArray(); }
  void key(std::string_view name) {
    writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
  }
  // Writes a string value; bytes that are not UTF-8 become U+FFFD so the line stays readable.
  void string(std::string_view text);
  void i64(std::int64_t value) { writer_.Int64(value); }
  void u32(std::uint32_t value) { writer_.Uint(value); }
  void boolean(bool value) { writer_.Bool(value); }
  void null() { writer_.Null(); }

  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }

  void entry(const ClipboardEntry& entry);

  // The written text so far.
  std::string_view view() const { return {buffer_.GetString(), buffer_.GetSize()}; }

 private:
  rapidjson::StringBuffer& buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

}  // namespace bw::protocol::detail
