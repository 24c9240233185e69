// The compiled-in configuration of the window `main` and its page.
#include "clipboard_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "bw/host/dev_url.hpp"

bw::host::AssetTable clipboard_page_assets();
std::span<const std::uint8_t> clipboard_window_icon();

namespace bw::clipboard {

host::WindowConfig main_window_config() {
  host::WindowConfig config;
  config.label = "main";
  config.title = "Clipboard";
  config.width = 320;
  config.height = 480;
  config.min_width = 280;
  config.min_height = 360;
  config.visible = false;
  config.decorations = false;
  config.transparent = true;
  config.resizable = true;
  config.focusable = true;
  config.keyboard_zoom = false;
  return config;
}

host::PageSource main_page_source() {
  host::PageSource page;
  page.assets = clipboard_page_assets();
  page.entry = "index.html";
  page.content_policy = std::string(kContentPolicy);
  if (const char* dev = std::getenv("BW_DEV_URL"); dev != nullptr && *dev != '\0') {
    if (auto local = host::local_dev_url(dev)) {
      page.dev_url = std::move(*local);
    } else {
      std::fprintf(stderr,
                   "BW_DEV_URL must be an http or https address of localhost, 127.0.0.1 or [::1] "
                   "without user info; ignoring %s\n",
                   dev);
    }
  }
  return page;
}

std::span<const std::uint8_t> window_icon_png() {
  return clipboard_window_icon();
}

}  // namespace bw::clipboard
