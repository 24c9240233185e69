// Test helpers: pictures made with gdk-pixbuf.
#include "test_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace bw::daemon::testing {

std::vector<std::uint8_t> make_png(int width, int height, std::uint32_t seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x336699ffu ^ (seed << 8));
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buffer),
                                reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

std::pair<int, int> picture_file_size(const std::filesystem::path& file) {
  int w = 0, h = 0;
  if (!gdk_pixbuf_get_file_info(file.c_str(), &w, &h)) return {0, 0};
  return {w, h};
}

}  // namespace bw::daemon::testing
