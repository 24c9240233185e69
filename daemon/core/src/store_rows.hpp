// How an entry lies in its row: the columns a read asks for and the values they hold.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bw/daemon/entry.hpp"
#include "sqlite.hpp"

namespace bw::daemon {

// Columns read by every entry query, in this order. A list reads a long text's first characters
// and a long file list's first files, never the whole values. A whole entry also says whether
// its text is in a file, and how long that file is.
inline constexpr const char* kColumns =
    "e.id, e.kind, e.text, e.image_name, e.width, e.height, e.files, e.source_app, e.created_at, "
    "e.pinned, e.seq, e.file_count, e.from_primary, "
    "(SELECT bytes FROM text_files WHERE entry_id = e.id)";
inline constexpr int kTextFileColumn = 13;
// The same for a list; its first parameter (?1) is how many characters of a text it reads.
inline constexpr const char* kListColumns =
    "e.id, e.kind, substr(coalesce(e.preview, e.text), 1, ?1), e.image_name, e.width, e.height, "
    "coalesce(e.files_preview, e.files), e.source_app, e.created_at, e.pinned, e.seq, "
    "e.file_count, e.from_primary";

// The entry on the statement's current row, read by kColumns or kListColumns.
StoredEntry read_entry(const sql::Stmt& st, const std::filesystem::path& images_dir);

// A file list as its column holds it: a JSON array of {path, size, is_dir}.
std::string files_json(const std::vector<FileItem>& files);
std::vector<FileItem> files_from_json(const std::optional<std::string>& text);

}  // namespace bw::daemon
