// One-line previews of history entries.
#include "preview.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "bw/protocol/messages.hpp"

namespace bw::tools {

namespace proto = bw::protocol;

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Folds white space and control characters into single blanks, trims, and keeps at most
// `max_chars` whole UTF-8 characters.
std::string one_line(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_blank(c) || c < 0x20 || c == 0x7F) {
      pending_blank = !out.empty();
      continue;
    }
    const bool starts_char = (c & 0xC0) != 0x80;
    if (starts_char) {
      if (chars + (pending_blank ? 1 : 0) >= max_chars) {
        out += "\u2026";
        return out;
      }
      if (pending_blank) {
        out.push_back(' ');
        ++chars;
        pending_blank = false;
      }
      ++chars;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string file_name(const std::string& path) {
  auto name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
}

}  // namespace

std::string preview(const proto::ClipboardEntry& entry, std::size_t max_chars) {
  switch (entry.kind) {
    case proto::EntryKind::Text:
      return one_line(entry.text.value_or(""), max_chars);
    case proto::EntryKind::Image: {
      std::string out = "image";
      if (entry.width && entry.height) out += fmt::format(" {}x{}", *entry.width, *entry.height);
      if (entry.image_path) out += " " + file_name(*entry.image_path);
      return one_line(out, max_chars);
    }
    case proto::EntryKind::Files: {
      const auto& paths = entry.file_paths ? *entry.file_paths : std::vector<std::string>{};
      std::string out;
      constexpr std::size_t kShown = 3;
      for (std::size_t i = 0; i < paths.size() && i < kShown; ++i) {
        if (i > 0) out += ", ";
        out += file_name(paths[i]);
        if (entry.file_is_dir && i < entry.file_is_dir->size() && (*entry.file_is_dir)[i])
          out += "/";
      }
      if (paths.size() > kShown) out += fmt::format(" (+{} more)", paths.size() - kShown);
      return one_line(out, max_chars);
    }
  }
  return {};
}

std::string entry_line(const proto::ClipboardEntry& entry) {
  return fmt::format("{}\t{}{}\t{}", entry.id, proto::kind_name(entry.kind),
                     entry.pinned ? "*" : "", preview(entry));
}

}  // namespace bw::tools
