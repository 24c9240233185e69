// The thumbnail of a stored picture, in-process: only the decoder process calls it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bw/daemon/picture_decoder.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

// The PNG thumbnail of `picture` (a stored PNG). CPU-bound.
Result<std::vector<std::uint8_t>> thumbnail_png(std::string_view picture);

}  // namespace bw::daemon
