// Clipboard target names and the byte formats behind them.
#include "bw/daemon/port/clip_formats.hpp"

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "bw/daemon/picture_decoder.hpp"
#include "bw/infra/glib_owners.hpp"

namespace bw::daemon {

using infra::GCharPtr;
using infra::GErrorPtr;

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

// The picture types the decoder reads besides PNG, in the order they are preferred when no PNG is
// offered. Any other picture type (icons, drawings, rare bitmaps) is never asked for: a copy that
// offers only those is taken as its text, if it has any.
constexpr std::array<std::string_view, 10> kPreferredImages{
    "image/bmp",  "image/x-bmp", "image/x-ms-bmp", "image/tiff", "image/x-tiff",
    "image/jpeg", "image/jpg",   "image/pjpeg",    "image/gif",  "image/webp"};

struct Rank {
  int rank;
  CaptureFormat format;
};

std::optional<Rank> rank_of(std::string_view target) {
  if (target == "text/uri-list") return Rank{0, CaptureFormat::UriList};
  if (target == "x-special/gnome-copied-files") return Rank{1, CaptureFormat::GnomeCopiedFiles};
  if (target == "image/png") return Rank{10, CaptureFormat::Png};
  for (std::size_t i = 0; i < kPreferredImages.size(); ++i) {
    if (target == kPreferredImages[i])
      return Rank{11 + static_cast<int>(i), CaptureFormat::OtherImage};
  }
  if (target == "UTF8_STRING") return Rank{40, CaptureFormat::Utf8Text};
  if (equals_ignoring_case(target, "text/plain;charset=utf-8") ||
      equals_ignoring_case(target, "text/plain; charset=utf-8")) {
    return Rank{41, CaptureFormat::Utf8Text};
  }
  if (target == "STRING") return Rank{42, CaptureFormat::Latin1Text};
  if (target == "text/plain") return Rank{43, CaptureFormat::PlainText};
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  while (!s.empty() && (kBlank.find(s.front()) != std::string_view::npos || s.front() == '\0')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (kBlank.find(s.back()) != std::string_view::npos || s.back() == '\0')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_local_host(const char* host) {
  if (host == nullptr || *host == '\0') return true;
  const std::string_view h(host);
  return equals_ignoring_case(h, "localhost") || equals_ignoring_case(h, g_get_host_name());
}

std::optional<std::string> local_path_from_uri(std::string_view uri) {
  const std::string text(uri);
  gchar* host = nullptr;
  GError* raw = nullptr;
  // GLib rejects escaped NULs and slashes and anything that is not a file: URI.
  GCharPtr path(g_filename_from_uri(text.c_str(), &host, &raw));
  GCharPtr owned_host(host);
  GErrorPtr error(raw);
  if (!path || !is_local_host(owned_host.get()) || !g_path_is_absolute(path.get())) {
    return std::nullopt;
  }
  return std::string(path.get());
}

std::string strip_trailing_nuls(std::string bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

}  // namespace

std::vector<CaptureCandidate> capture_candidates(const std::vector<std::string>& offered) {
  std::vector<std::pair<Rank, std::string>> ranked;
  for (const std::string& target : offered) {
    const auto rank = rank_of(target);
    if (!rank) continue;
    const bool seen = std::any_of(ranked.begin(), ranked.end(),
                                  [&](const auto& r) { return r.second == target; });
    if (!seen) ranked.emplace_back(*rank, target);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first.rank < b.first.rank; });
  std::vector<CaptureCandidate> out;
  out.reserve(ranked.size());
  for (auto& [rank, target] : ranked) out.push_back({std::move(target), rank.format});
  return out;
}

bool is_secret_hint(std::string_view value) {
  return trim(value) == "secret";
}

std::vector<std::string> paths_from_uri_list(std::string_view data) {
  std::vector<std::string> paths;
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    std::string_view line = trim(data.substr(0, end));
    data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path_from_uri(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

std::vector<std::string> paths_from_gnome_copied_files(std::string_view data) {
  const std::size_t end = data.find('\n');
  const std::string_view first = trim(data.substr(0, end));
  // The first line says "copy" or "cut"; both are taken as a copy, since the history never moves
  // files. Some programs leave the line out.
  if (first == "copy" || first == "cut") {
    return end == std::string_view::npos ? std::vector<std::string>{}
                                         : paths_from_uri_list(data.substr(end + 1));
  }
  return paths_from_uri_list(data);
}

std::string utf8_from_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // g_utf8_make_valid stops caring at NUL bytes in some versions; cut the text into NUL-free runs
  // and replace each NUL as well, so the stored text is a proper C string too.
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view run = bytes.substr(0, nul);
    if (!run.empty()) {
      if (g_utf8_validate(run.data(), static_cast<gssize>(run.size()), nullptr)) {
        out.append(run);
      } else {
        GCharPtr fixed(g_utf8_make_valid(run.data(), static_cast<gssize>(run.size())));
        out.append(fixed.get());
      }
    }
    if (nul == std::string_view::npos) break;
    out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(nul + 1);
  }
  return out;
}

std::string utf8_from_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    std::array<gchar, 8> buffer{};
    const gint n = g_unichar_to_utf8(byte, buffer.data());
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

std::string latin1_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const gchar* p = text.data();
  const gchar* const end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back('?');
      ++p;
      continue;
    }
    out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    p = g_utf8_next_char(p);
  }
  return out;
}

namespace {

Result<ClipContent> decode_content(CaptureFormat format, std::string_view target,
                                   std::string bytes) {
  switch (format) {
    case CaptureFormat::UriList:
    case CaptureFormat::GnomeCopiedFiles: {
      auto paths = format == CaptureFormat::UriList ? paths_from_uri_list(bytes)
                                                    : paths_from_gnome_copied_files(bytes);
      if (paths.empty()) return fail("the copy names no local files");
      return ClipFiles{std::move(paths)};
    }
    case CaptureFormat::Png:
    case CaptureFormat::OtherImage: {
      auto png = decode_picture(bytes, target);
      if (!png) return fail("the copied picture could not be read: " + png.error());
      return ClipImage{std::move(*png)};
    }
    case CaptureFormat::Utf8Text:
    case CaptureFormat::Latin1Text:
    case CaptureFormat::PlainText: {
      bytes = strip_trailing_nuls(std::move(bytes));
      std::string text;
      if (format == CaptureFormat::Latin1Text ||
          (format == CaptureFormat::PlainText &&
           !g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) &&
           bytes.find('\0') == std::string::npos)) {
        text = utf8_from_latin1(bytes);
      } else {
        text = utf8_from_lossy(bytes);
      }
      if (text.empty()) return fail("the copied text is empty");
      return ClipText{std::move(text)};
    }
  }
  return fail("unknown clipboard format");
}

// Refused copies of this size or more hand their pages back at once.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} << 20;

}  // namespace

Result<ClipContent> content_from_bytes(CaptureFormat format, std::string_view target,
                                       std::string bytes) {
  const std::size_t size = bytes.size();
  auto content = decode_content(format, target, std::move(bytes));
  // A copy refused here changes nothing the rest of the daemon would hear of, so nothing else
  // would trim the heap after it: the copy and whatever its decoding took would stay resident
  // until the next request. Its bytes are gone by now (decode_content owned them).
  if (!content && size >= kTrimAfterBytes) ::malloc_trim(0);
  return content;
}

std::string uri_list_from_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) continue;  // not absolute: no URI names it
    out.append(uri.get());
    out.append("\r\n");
  }
  return out;
}

std::string gnome_copied_files_from_paths(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const std::string& path : paths) {
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) continue;
    out.push_back('\n');
    out.append(uri.get());
  }
  return out;
}

std::string text_from_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    if (!out.empty()) out.push_back('\n');
    out.append(path);
  }
  return out;
}

}  // namespace bw::daemon
