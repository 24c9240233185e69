// Which pictures the daemon reads at all: a short list of formats, each recognised from its first
// bytes. gdk-pixbuf has loaders for many more (icons, vector drawings, old bitmaps); none of them
// is reached from a copy.
#pragma once

#include <optional>
#include <string_view>

namespace bw::daemon {

// gdk-pixbuf's name of a loader the daemon uses ("png", "jpeg", "gif", "bmp", "webp", "tiff").
using PictureFormat = std::string_view;

// The format `bytes` begin as, when it is one the daemon reads.
std::optional<PictureFormat> picture_format_of(std::string_view bytes);

// True when `mime` names one of those formats (under any of its usual names).
bool is_accepted_picture_type(std::string_view mime);

}  // namespace bw::daemon
