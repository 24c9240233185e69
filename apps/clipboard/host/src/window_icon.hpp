// The window's icon in the sizes task bars and switchers pick from.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bw/infra/glib_owners.hpp"
#include "bw/infra/result.hpp"

namespace bw::host {

// The sizes the icon is offered in, smallest first. GDK stops at the first picture that would
// take _NET_WM_ICON past 256 KiB (65536 pixels with their sizes), so one of 256 pixels never
// fits; these take about half of it.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 96, 128};

// Any thread. Decodes `png` and scales it to each of kIconSizes (a picture smaller than a size
// is still scaled up, so every size is there). Fails with "the icon could not be decoded: ...".
bw::Result<std::vector<infra::GObjectPtr<GdkPixbuf>>> icon_sizes(std::span<const std::uint8_t> png);

}  // namespace bw::host
