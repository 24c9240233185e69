// One history entry as the store keeps it, and what a list asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bw/protocol/messages.hpp"

namespace bw::daemon {

// What an entry holds. Its words ("text", "image", "files") are the wire's, and the store keeps
// the same words in its rows.
using protocol::EntryKind;

struct FileItem {
  std::string path;
  std::int64_t size = 0;  // bytes; 0 for a folder or a path that could not be read
  bool is_dir = false;
};

struct StoredEntry {
  std::int64_t id = 0;
  EntryKind kind = EntryKind::Text;
  std::optional<std::string> text;
  std::optional<std::string> image_path;  // absolute path of the stored PNG
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::vector<FileItem> files;             // in a list answer, only the first files of a long list
  std::optional<std::int64_t> file_count;  // files entries: how many files the entry holds
  std::optional<std::string> source_app;
  std::int64_t created_at = 0;  // seconds since the Unix epoch
  bool pinned = false;
  std::int64_t seq = 0;
  bool primary = false;  // recorded from the primary selection, never from a copy
};

enum class ListFilter { all, pinned, text, images, files };

struct ListQuery {
  ListFilter filter = ListFilter::all;
  std::string query;                   // white-space-separated words, each one required
  std::optional<std::uint32_t> limit;  // none: the store's configured page size
};

// Why the history changed; the words go out on the clipboard stream as they are.
enum class ChangeReason { captured, copied, pinned, removed, cleared, pruned };
const char* reason_text(ChangeReason reason) noexcept;

}  // namespace bw::daemon
