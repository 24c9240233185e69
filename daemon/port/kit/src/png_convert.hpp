// Turning a copied picture of any type gdk-pixbuf reads into PNG bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Decodes `bytes` (a picture of media type `mime`, or any type gdk-pixbuf recognises) and encodes
// it as PNG, alpha kept. Fails with gdk-pixbuf's reason. Any thread; CPU-bound.
Result<std::vector<std::uint8_t>> png_from_image(std::string_view bytes, std::string_view mime);

// True when `bytes` start with the PNG signature.
bool looks_like_png(std::string_view bytes);

}  // namespace bw::daemon
