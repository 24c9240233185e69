// The shared compact JSON writer: one reusable buffer per thread keeps large answers cheap.
#include "json_writer.hpp"

#include <glib.h>
#include <simdjson.h>

#include "bw/infra/glib_owners.hpp"

namespace bw::protocol::detail {
namespace {

// A buffer this large is released after use rather than kept for the next message.
constexpr std::size_t kKeepCapacity = std::size_t{1} << 20;

struct ThreadBuffer {
  rapidjson::StringBuffer buffer;
  bool in_use = false;
};

thread_local ThreadBuffer t_buffer;

rapidjson::StringBuffer& take_buffer() {
  if (t_buffer.in_use) {
    // Only reached when a writer is made while another one lives on this thread.
    return *new rapidjson::StringBuffer();
  }
  t_buffer.in_use = true;
  t_buffer.buffer.Clear();
  return t_buffer.buffer;
}

}  // namespace

JsonWriter::JsonWriter() : buffer_(take_buffer()), writer_(buffer_) {}

JsonWriter::~JsonWriter() {
  if (&buffer_ != &t_buffer.buffer) {
    delete &buffer_;
    return;
  }
  if (buffer_.GetSize() > kKeepCapacity) {
    buffer_.Clear();
    buffer_.ShrinkToFit();
  }
  t_buffer.in_use = false;
}

void JsonWriter::string(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) {
    writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return;
  }
  const infra::GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  const std::string_view fixed{valid.get()};
  writer_.String(fixed.data(), static_cast<rapidjson::SizeType>(fixed.size()));
}

void JsonWriter::entry(const ClipboardEntry& e) {
  start_object();
  key("id");
  i64(e.id);
  member("kind", kind_name(e.kind));
  if (e.text) member("text", *e.text);
  if (e.image_path) member("image_path", *e.image_path);
  if (e.width) {
    key("width");
    i64(*e.width);
  }
  if (e.height) {
    key("height");
    i64(*e.height);
  }
  if (e.file_paths) {
    key("file_paths");
    start_array();
    for (const auto& path : *e.file_paths) string(path);
    end_array();
  }
  if (e.file_sizes) {
    key("file_sizes");
    start_array();
    for (auto size : *e.file_sizes) i64(size);
    end_array();
  }
  if (e.file_is_dir) {
    key("file_is_dir");
    start_array();
    for (bool is_dir : *e.file_is_dir) boolean(is_dir);
    end_array();
  }
  if (e.file_count) {
    key("file_count");
    i64(*e.file_count);
  }
  if (e.source_app) member("source_app", *e.source_app);
  key("created_at");
  i64(e.created_at);
  key("pinned");
  boolean(e.pinned);
  key("seq");
  i64(e.seq);
  end_object();
}

}  // namespace bw::protocol::detail
