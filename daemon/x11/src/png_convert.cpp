// Picture conversion with gdk-pixbuf; only the loaders and the PNG saver are used (no GTK).
#include "png_convert.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <string>

#include "bw/infra/glib_owners.hpp"

namespace bw::daemon {

using infra::error_text;
using infra::GCharPtr;
using infra::GErrorPtr;
using infra::GObjectPtr;

bool looks_like_png(std::string_view bytes) {
  static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), bytes.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

namespace {

GObjectPtr<GdkPixbufLoader> loader_for(std::string_view mime) {
  if (mime.empty()) return GObjectPtr<GdkPixbufLoader>(gdk_pixbuf_loader_new());
  GError* raw = nullptr;
  const std::string type(mime);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), &raw);
  GErrorPtr error(raw);
  return GObjectPtr<GdkPixbufLoader>(loader);
}

// Decodes with the loader for `mime` (empty: the loader recognises the bytes itself) and encodes
// the picture as PNG.
Result<std::vector<std::uint8_t>> convert_with(std::string_view bytes, std::string_view mime) {
  GObjectPtr<GdkPixbufLoader> loader = loader_for(mime);
  if (!loader) return fail("no picture loader for " + std::string(mime));
  GError* raw = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                              bytes.size(), &raw) != FALSE;
  GErrorPtr write_error(raw);
  raw = nullptr;
  // close() must run even after a failed write, or the loader complains when it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &raw) != FALSE;
  GErrorPtr close_error(raw);
  if (!written) return fail(error_text(write_error.get(), "the picture could not be read"));
  if (!closed) return fail(error_text(close_error.get(), "the picture could not be read"));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr) return fail("the picture could not be read");

  gchar* buffer = nullptr;
  gsize size = 0;
  raw = nullptr;
  const bool saved =
      gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &raw, nullptr) != FALSE;
  GCharPtr owned(buffer);
  GErrorPtr save_error(raw);
  if (!saved) return fail(error_text(save_error.get(), "the picture could not be saved as PNG"));
  const auto* first = reinterpret_cast<const std::uint8_t*>(owned.get());
  return std::vector<std::uint8_t>(first, first + size);
}

}  // namespace

Result<std::vector<std::uint8_t>> png_from_image(std::string_view bytes, std::string_view mime) {
  if (bytes.empty()) return fail("the picture is empty");
  auto png = convert_with(bytes, mime);
  // Programs do not always name their pictures right (or use a name another loader owns): let
  // the bytes speak for themselves before giving up.
  if (!png && !mime.empty()) {
    if (auto sniffed = convert_with(bytes, {})) return sniffed;
  }
  return png;
}

}  // namespace bw::daemon
