// One icon picture scaled to a list of sizes. X11 task bars and switchers read _NET_WM_ICON,
// which GDK fills from the list only while it stays within 256 KiB: a single 512-pixel picture
// does not, so it was dropped and the window showed no icon at all.
#include "window_icon.hpp"

#include <string>

namespace bw::host {

bw::Result<std::vector<infra::GObjectPtr<GdkPixbuf>>> icon_sizes(
    std::span<const std::uint8_t> png) {
  const infra::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  infra::GErrorPtr write_error;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), infra::out(write_error));
  // The loader is closed in any case, so that it does not complain of being dropped open.
  infra::GErrorPtr close_error;
  const bool closed = gdk_pixbuf_loader_close(loader.get(), infra::out(close_error));
  if (!written || !closed) {
    const infra::GErrorPtr& error = written ? close_error : write_error;
    return bw::fail("the icon could not be decoded: " + infra::error_text(error, "not a picture"));
  }
  GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (picture == nullptr) return bw::fail("the icon could not be decoded");
  std::vector<infra::GObjectPtr<GdkPixbuf>> sizes;
  for (const int size : kIconSizes) {
    infra::GObjectPtr<GdkPixbuf> scaled(
        gdk_pixbuf_scale_simple(picture, size, size, GDK_INTERP_HYPER));
    if (!scaled) return bw::fail("the icon could not be scaled to " + std::to_string(size));
    sizes.push_back(std::move(scaled));
  }
  return sizes;
}

}  // namespace bw::host
