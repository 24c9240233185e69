// The compiled-in configuration of the window `main` and its page.
#include "clipboard_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

bw::host::AssetTable clipboard_page_assets();
std::span<const std::uint8_t> clipboard_window_icon();

namespace bw::clipboard {
namespace {

// The development server must run on this machine: the bridge is handed to whatever page
// loads, so a remote address is never accepted.
bool is_local_dev_url(std::string_view url) {
  for (std::string_view prefix : {"http://localhost:", "http://localhost/", "http://127.0.0.1:",
                                  "http://127.0.0.1/", "http://[::1]:", "http://[::1]/"}) {
    if (url.starts_with(prefix)) return true;
  }
  return url == "http://localhost" || url == "http://127.0.0.1" || url == "http://[::1]";
}

}  // namespace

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
    if (is_local_dev_url(dev)) {
      page.dev_url = dev;
    } else {
      std::fprintf(stderr, "BW_DEV_URL must be an http address on this machine; ignoring %s\n",
                   dev);
    }
  }
  return page;
}

std::span<const std::uint8_t> window_icon_png() {
  return clipboard_window_icon();
}

}  // namespace bw::clipboard
