// Picture conversion with gdk-pixbuf, inside the decoder process only; the loaders and the PNG
// saver are used (no GTK).
#include "png_convert.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bw/daemon/pixbuf_library.hpp"
#include "bw/infra/glib_owners.hpp"
#include "picture_formats.hpp"

namespace bw::daemon {

using infra::error_text;
using infra::GCharPtr;
using infra::GErrorPtr;

bool looks_like_png(std::string_view bytes) {
  return picture_format_of(bytes) == PictureFormat("png");
}

namespace {

// A few hundred bytes describe a picture of any size: a copy's pixels are counted from its header
// before any are decoded, and one past this is refused (a screen-sized picture at 8K is 33
// million).
constexpr std::int64_t kMaxPixels = 64'000'000;

struct SizeCheck {
  const PixbufLibrary& px;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool too_large() const { return width * height > kMaxPixels; }
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  // Whatever the loader allocates next is the smallest it can: nothing of it is used.
  if (check->too_large()) check->px.gdk_pixbuf_loader_set_size(loader, 1, 1);
}

std::string too_large_text(const SizeCheck& check) {
  return "the picture is too large: " + std::to_string(check.width) + "\u00d7" +
         std::to_string(check.height) + " pixels";
}

// Decodes with the loader of `format` and encodes the picture as PNG.
Result<std::vector<std::uint8_t>> convert_with(std::string_view bytes, PictureFormat format,
                                               SizeCheck& check) {
  const PixbufLibrary& px = check.px;
  LoaderPtr loader = picture_loader(px, format);
  if (!loader) return fail("no picture loader for " + std::string(format));
  px.g_signal_connect_data(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check,
                           nullptr, GConnectFlags{});
  GError* raw = nullptr;
  // Fed in pieces, so that a picture found too large in its header is not decoded further.
  constexpr std::size_t kPiece = 64 * 1024;
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size() && !check.too_large(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    written =
        px.gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at),
                                   n, &raw) != FALSE;
  }
  GErrorPtr write_error(raw);
  raw = nullptr;
  // close() must run even after a failed write, or the loader complains when it is finalised.
  const bool closed = px.gdk_pixbuf_loader_close(loader.get(), &raw) != FALSE;
  GErrorPtr close_error(raw);
  if (check.too_large()) return fail(too_large_text(check));
  if (!written) return fail(error_text(write_error.get(), "the picture could not be read"));
  if (!closed) return fail(error_text(close_error.get(), "the picture could not be read"));
  GdkPixbuf* pixbuf = px.gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr) return fail("the picture could not be read");

  gchar* buffer = nullptr;
  gsize size = 0;
  raw = nullptr;
  const bool saved =
      px.gdk_pixbuf_save_to_bufferv(pixbuf, &buffer, &size, "png", nullptr, nullptr, &raw) != FALSE;
  GCharPtr owned(buffer);
  GErrorPtr save_error(raw);
  if (!saved) return fail(error_text(save_error.get(), "the picture could not be saved as PNG"));
  const auto* first = reinterpret_cast<const std::uint8_t*>(owned.get());
  return std::vector<std::uint8_t>(first, first + size);
}

}  // namespace

LoaderPtr picture_loader(const PixbufLibrary& px, PictureFormat format) {
  const std::string name(format);
  return LoaderPtr(px.gdk_pixbuf_loader_new_with_type(name.c_str(), nullptr));
}

Result<std::vector<std::uint8_t>> png_from_image(std::string_view bytes, std::string_view mime) {
  if (bytes.empty()) return fail("the picture is empty");
  if (!mime.empty() && !is_accepted_picture_type(mime))
    return fail("pictures of type " + std::string(mime) + " are not read");
  // Decided by the bytes, never by asking every loader installed whether it knows them: a
  // program that calls a BMP a PNG still gets its picture read, a drawing or an icon does not.
  const auto format = picture_format_of(bytes);
  if (!format) return fail("the picture is not a PNG, JPEG, GIF, BMP, WebP or TIFF picture");
  const auto library = pixbuf_library();
  if (!library) return fail(library.error());
  SizeCheck check{**library};
  return convert_with(bytes, *format, check);
}

}  // namespace bw::daemon
