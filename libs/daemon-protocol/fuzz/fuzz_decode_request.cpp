// Any bytes from a client: the daemon's request decoder must neither crash nor hang, and whatever
// it accepts must survive a trip through the client's encoder unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bw/protocol/codec.hpp"

using namespace bw::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_request(line);

  std::string buffer(line);
  buffer.append(kDecodePadding, '}');
  auto in_place = decode_request_padded(std::string_view(buffer.data(), size), buffer.size());
  if (decoded.has_value() != in_place.has_value()) std::abort();
  if (decoded && !(*decoded == *in_place)) std::abort();
  if (!decoded) return 0;

  auto again = encode_request(*decoded);
  auto back = decode_request(again);
  if (!back || !(*back == *decoded)) std::abort();
  if (encode_request(*back) != again) std::abort();
  return 0;
}
