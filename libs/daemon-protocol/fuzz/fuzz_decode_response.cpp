// Any bytes from the daemon side: the client's decoder must neither crash nor hang, and whatever
// it accepts must survive a trip through the daemon's encoder unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bw/protocol/codec.hpp"

using namespace bw::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_response(line);

  // The padded entry point reads the same line in place and must agree.
  std::string buffer(line);
  buffer.append(kDecodePadding, '\n');
  auto in_place = decode_response_padded(std::string_view(buffer.data(), size), buffer.size());
  if (decoded.has_value() != in_place.has_value()) std::abort();
  if (decoded && !(*decoded == *in_place)) std::abort();
  if (!decoded) return 0;

  auto again = encode_response(*decoded);
  auto back = decode_response(again);
  if (!back || !(*back == *decoded)) std::abort();
  if (encode_response(*back) != again) std::abort();
  auto text = describe_response(*decoded);
  if (text.find('\n') != std::string::npos) std::abort();
  return 0;
}
