// The window `main` of Clipboard and the page it shows, as compiled into the program.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "application_id.hpp"
#include "bw/host/window.hpp"

namespace bw::clipboard {

// The policy sent with the embedded document.
inline constexpr std::string_view kContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'";

// Main thread or any: the fixed settings of the window `main`.
host::WindowConfig main_window_config();

// The embedded page, or the development server named by BW_DEV_URL (only an address that
// host::local_dev_url takes; anything else is refused on stderr and the embedded page is used).
host::PageSource main_page_source();

// The window icon: a 512x512 PNG with a transparent margin.
std::span<const std::uint8_t> window_icon_png();

}  // namespace bw::clipboard
