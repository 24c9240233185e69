// A PNG's chunk structure checked without decoding a pixel: the daemon keeps a copied PNG as it
// came, and only the decoder process ever decodes it.
#pragma once

#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Fine when `png` is a whole PNG: the signature, a header chunk first, every chunk complete with
// a matching checksum, and the end chunk. Otherwise says what is wrong.
Status check_png_chunks(std::string_view png);

}  // namespace bw::daemon
