/*
 * Walks a PNG chunk by chunk without decompressing anything: it checks lengths, the header's place
 * and size, and each checksum, until the end chunk. Any bytes after that chunk are not looked at.
 */
#include "png_chunks.hpp"

#include <zlib.h>

#include <cstdint>

#include "png_convert.hpp"

namespace bw::daemon {
namespace {

std::uint32_t big_endian(std::string_view at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(at[i]));
  };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

Status check_png_chunks(std::string_view png) {
  if (!looks_like_png(png)) return fail("the picture is not a PNG picture");
  std::string_view rest = png.substr(8);
  bool first = true;
  while (rest.size() >= 12) {
    const std::uint32_t length = big_endian(rest);
    // Lengths above 2^31−1 are not valid PNG. The subtraction cannot wrap because 12 bytes remain,
    // and the data plus its 4-byte checksum must fit.
    if (length > 0x7fffffffu || rest.size() - 12 < length)
      return fail("the PNG picture is cut short");
    const std::string_view type = rest.substr(4, 4);
    if (first && (type != "IHDR" || length != 13))
      return fail("the PNG picture does not begin with its header");
    first = false;
    // The checksum covers the type and the data.
    const auto* typed = reinterpret_cast<const Bytef*>(rest.data() + 4);
    // The type's 4 bytes and the data are covered, hence length + 4.
    const uLong crc = ::crc32_z(::crc32_z(0, nullptr, 0), typed, length + 4);
    if (crc != big_endian(rest.substr(8 + length))) return fail("the PNG picture is damaged");
    if (type == "IEND") return {};
    rest.remove_prefix(12 + length);
  }
  return fail("the PNG picture is cut short");
}

}  // namespace bw::daemon
