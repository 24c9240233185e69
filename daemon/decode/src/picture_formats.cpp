/*
 * Names a picture's format from its leading bytes alone, and separately checks a MIME type against
 * the names those formats go by. The two are independent, so a type can pass while the bytes match
 * nothing.
 */
#include "picture_formats.hpp"

#include <algorithm>
#include <array>

namespace bw::daemon {

std::optional<PictureFormat> picture_format_of(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "png";
  if (bytes.starts_with("\xff\xd8\xff"sv)) return "jpeg";
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "gif";
  if (bytes.starts_with("BM"sv) && bytes.size() >= 26) return "bmp";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv)
    return "webp";
  if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)) return "tiff";
  return std::nullopt;
}

bool is_accepted_picture_type(std::string_view mime) {
  static constexpr std::array<std::string_view, 11> kTypes{
      "image/png",      "image/jpeg",  "image/jpg",  "image/pjpeg", "image/gif",   "image/bmp",
      "image/x-ms-bmp", "image/x-bmp", "image/webp", "image/tiff",  "image/x-tiff"};
  // The match is exact and case-sensitive, and 11 names cover the six formats.
  return std::ranges::find(kTypes, mime) != kTypes.end();
}

}  // namespace bw::daemon
