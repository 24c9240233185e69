// Thumbnails through gdk-pixbuf: decode at the scaled size where the loader can, cut the middle.
#include "thumbnail_png.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "bw/daemon/pixbuf_library.hpp"
#include "bw/infra/glib_owners.hpp"
#include "png_chunks.hpp"
#include "png_convert.hpp"

namespace bw::daemon {
namespace {

using infra::GCharPtr;
using infra::GErrorPtr;
using infra::out;
using PixbufPtr = PixbufObject<GdkPixbuf>;

// Pictures larger than this are not decoded for a thumbnail (about 1 GB of pixels).
constexpr double kMaxPixels = 256.0 * 1024 * 1024;

// Shared with the size-prepared handler, which records the header's size and whether it was
// refused.
struct Scaling {
  const PixbufLibrary& px;
  int width = 0;
  int height = 0;
  bool too_large = false;
};

// Told the picture's size from its header: the loader decodes straight to the scaled size.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* s = static_cast<Scaling*>(data);
  s->width = width;
  s->height = height;
  // Empty or oversized pictures are decoded at 1×1. Only positive sizes over the limit set
  // too_large, so thumbnail_png reports the size only in that case.
  if (width <= 0 || height <= 0 || static_cast<double>(width) * height > kMaxPixels) {
    s->too_large = width > 0 && height > 0;
    s->px.gdk_pixbuf_loader_set_size(loader, 1, 1);
    return;
  }
  // The larger of the two ratios makes the picture cover the whole box, and the cap at 1 never
  // enlarges a picture that is already smaller. For a 100×50 box, a 400×300 picture scales by
  // max(0.25, 0.167) = 0.25 to 100×75.
  const double scale = std::min(1.0, std::max(static_cast<double>(kThumbnailWidth) / width,
                                              static_cast<double>(kThumbnailHeight) / height));
  // Each side is rounded and kept at least 1 pixel, so a very thin picture still has a row or
  // column.
  s->px.gdk_pixbuf_loader_set_size(loader,
                                   std::max(1, static_cast<int>(std::lround(width * scale))),
                                   std::max(1, static_cast<int>(std::lround(height * scale))));
}

}  // namespace

Result<std::vector<std::uint8_t>> thumbnail_png(std::string_view picture) {
  // This is the same chunk check decode_picture applies, so a damaged or non-PNG picture gets no
  // thumbnail before any pixel is decoded.
  if (auto whole = check_png_chunks(picture); !whole) return fail(whole.error());
  const auto library = pixbuf_library();
  if (!library) return fail(library.error());
  const PixbufLibrary& px = **library;
  LoaderPtr loader = picture_loader(px, "png");
  if (!loader) return fail("no picture loader for png");
  Scaling scaling{px};
  px.g_signal_connect_data(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &scaling,
                           nullptr, GConnectFlags{});
  GErrorPtr write_error, close_error;
  const bool written =
      px.gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(picture.data()),
                                 picture.size(), out(write_error)) != FALSE;
  // close() must run even after a failed write, or the loader complains when it is finalised.
  const bool closed = px.gdk_pixbuf_loader_close(loader.get(), out(close_error)) != FALSE;
  // Checked first, so a refused picture is reported by its size whatever the write and close
  // returned.
  if (scaling.too_large) {
    return fail(fmt::format("the picture is too large for a thumbnail ({}×{})", scaling.width,
                            scaling.height));
  }
  if (!written || !closed) {
    return fail(
        fmt::format("cannot decode the picture: {}",
                    infra::error_text(written ? close_error : write_error, "unknown error")));
  }
  GdkPixbuf* scaled = px.gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (scaled == nullptr) return fail("cannot decode the picture: unknown error");
  const int w = px.gdk_pixbuf_get_width(scaled);
  const int h = px.gdk_pixbuf_get_height(scaled);
  // The middle of the scaled picture is cut to the box. With 100×75 and a 100×50 box, the offset
  // is (75 − 50) / 2 = 12, so rows 12 to 61 are kept.
  const int crop_w = std::min(w, kThumbnailWidth);
  const int crop_h = std::min(h, kThumbnailHeight);
  PixbufPtr cropped(
      px.gdk_pixbuf_new_subpixbuf(scaled, (w - crop_w) / 2, (h - crop_h) / 2, crop_w, crop_h));
  GCharPtr bytes;
  gsize size = 0;
  GErrorPtr save_error;
  if (!px.gdk_pixbuf_save_to_bufferv(cropped.get(), out(bytes), &size, "png", nullptr, nullptr,
                                     out(save_error))) {
    return fail(fmt::format("cannot encode the thumbnail: {}",
                            infra::error_text(save_error, "unknown error")));
  }
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.get());
  return std::vector<std::uint8_t>(first, first + size);
}

}  // namespace bw::daemon
