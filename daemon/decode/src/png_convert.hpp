// Turning a copied picture into PNG bytes, and the loader of one of the formats the daemon reads.
// In-process: only the decoder process calls these, behind its limits.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bw/daemon/picture_decoder.hpp"
#include "bw/daemon/pixbuf_library.hpp"
#include "bw/infra/result.hpp"
#include "picture_formats.hpp"

namespace bw::daemon {

using LoaderPtr = PixbufObject<GdkPixbufLoader>;

// A new loader for `format`; empty when gdk-pixbuf has none installed for it.
LoaderPtr picture_loader(const PixbufLibrary& px, PictureFormat format);

// Decodes `bytes` (a picture offered as `mime`, empty when unnamed) and encodes it as PNG, alpha
// kept. Only the formats of picture_formats.hpp are read, each by its own loader. Fails with
// gdk-pixbuf's reason or the daemon's own. CPU-bound.
Result<std::vector<std::uint8_t>> png_from_image(std::string_view bytes, std::string_view mime);

}  // namespace bw::daemon
