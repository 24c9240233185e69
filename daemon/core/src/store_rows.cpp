// Entries read from their rows, and file lists in their column.
#include "store_rows.hpp"

#include <nlohmann/json.hpp>

namespace bw::daemon {

std::string files_json(const std::vector<FileItem>& files) {
  auto out = nlohmann::json::array();
  for (const auto& f : files)
    out.push_back({{"path", f.path}, {"size", f.size}, {"is_dir", f.is_dir}});
  // Invalid UTF-8 in a path is replaced rather than making the dump throw, so every file list can
  // be written to its column.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<FileItem> files_from_json(const std::optional<std::string>& text) {
  std::vector<FileItem> out;
  if (!text) return out;
  // Parsing without exceptions turns malformed text into a discarded value, so a damaged column
  // reads as an empty list instead of failing the whole entry.
  auto files = nlohmann::json::parse(*text, nullptr, false);
  if (!files.is_array()) return out;
  for (const auto& f : files) {
    if (!f.is_object()) continue;
    // Missing keys take defaults: an item without a size reads as 0 bytes.
    out.push_back({f.value("path", std::string()), f.value("size", std::int64_t{0}),
                   f.value("is_dir", false)});
  }
  return out;
}

// Reads columns 0 to 12 by position, so every statement passed here must select its columns in
// this order.
StoredEntry read_entry(const sql::Stmt& st, const std::filesystem::path& images_dir) {
  StoredEntry e;
  e.id = st.int64(0);
  // Rows hold the kinds' wire words; a word no kind has reads as text.
  e.kind = protocol::parse_kind(st.text(1)).value_or(EntryKind::Text);
  e.text = st.opt_text(2);
  // Rows hold only the picture's file name; the full path is rebuilt from the images folder each
  // read.
  if (auto name = st.opt_text(3)) e.image_path = (images_dir / *name).string();
  e.width = st.opt_int64(4);
  e.height = st.opt_int64(5);
  e.files = files_from_json(st.opt_text(6));
  e.source_app = st.opt_text(7);
  e.created_at = st.int64(8);
  e.pinned = st.int64(9) != 0;
  e.seq = st.int64(10);
  e.file_count = st.opt_int64(11);
  e.primary = st.int64(12) != 0;
  return e;
}

}  // namespace bw::daemon
