// Thumbnails through gdk-pixbuf: decode at the scaled size where the loader can, cut the middle.
#include "bw/daemon/thumbnailer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "bw/daemon/pixbuf_library.hpp"
#include "bw/daemon/store.hpp"
#include "bw/infra/glib_owners.hpp"
#include "bw/infra/log.hpp"
#include "image_files.hpp"

namespace bw::daemon {
namespace {

using infra::GCharPtr;
using infra::GErrorPtr;
using infra::out;
using PixbufPtr = PixbufObject<GdkPixbuf>;

// Pictures larger than this are not decoded for a thumbnail (about 1 GB of pixels).
constexpr double kMaxPixels = 256.0 * 1024 * 1024;

}  // namespace

Status write_thumbnail(const std::filesystem::path& picture,
                       const std::filesystem::path& thumbnail) {
  const auto library = pixbuf_library();
  if (!library) return fail(library.error());
  const PixbufLibrary& px = **library;
  int width = 0, height = 0;
  if (!px.gdk_pixbuf_get_file_info(picture.c_str(), &width, &height) || width <= 0 || height <= 0) {
    return fail(fmt::format("cannot read the picture {}", picture.string()));
  }
  if (static_cast<double>(width) * height > kMaxPixels) {
    return fail(fmt::format("the picture {} is too large for a thumbnail ({}×{})", picture.string(),
                            width, height));
  }
  const double scale = std::min(1.0, std::max(static_cast<double>(kThumbnailWidth) / width,
                                              static_cast<double>(kThumbnailHeight) / height));
  const int scaled_w = std::max(1, static_cast<int>(std::lround(width * scale)));
  const int scaled_h = std::max(1, static_cast<int>(std::lround(height * scale)));

  GErrorPtr error;
  PixbufPtr scaled(
      px.gdk_pixbuf_new_from_file_at_scale(picture.c_str(), scaled_w, scaled_h, FALSE, out(error)));
  if (!scaled) {
    return fail(fmt::format("cannot decode the picture {}: {}", picture.string(),
                            infra::error_text(error, "unknown error")));
  }
  const int w = px.gdk_pixbuf_get_width(scaled.get());
  const int h = px.gdk_pixbuf_get_height(scaled.get());
  const int crop_w = std::min(w, kThumbnailWidth);
  const int crop_h = std::min(h, kThumbnailHeight);
  PixbufPtr cropped(px.gdk_pixbuf_new_subpixbuf(scaled.get(), (w - crop_w) / 2, (h - crop_h) / 2,
                                                crop_w, crop_h));
  GCharPtr bytes;
  gsize size = 0;
  GErrorPtr save_error;
  if (!px.gdk_pixbuf_save_to_bufferv(cropped.get(), out(bytes), &size, "png", nullptr, nullptr,
                                     out(save_error))) {
    return fail(fmt::format("cannot encode the thumbnail of {}: {}", picture.string(),
                            infra::error_text(save_error, "unknown error")));
  }
  cropped.reset();
  scaled.reset();
  return write_file_atomic(thumbnail,
                           std::span(reinterpret_cast<const std::uint8_t*>(bytes.get()), size));
}

Thumbnailer::Thumbnailer() : worker_([this] { run(); }) {}

Thumbnailer::~Thumbnailer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void Thumbnailer::enqueue(std::filesystem::path picture) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(picture));
  }
  wake_.notify_one();
}

void Thumbnailer::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void Thumbnailer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to do
    std::filesystem::path picture = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    const auto thumbnail = thumbnail_for(picture);
    std::error_code ec;
    if (std::filesystem::exists(picture, ec)) {
      if (auto s = write_thumbnail(picture, thumbnail); !s) {
        infra::log_error("rs", s.error());
      } else if (!std::filesystem::exists(picture, ec)) {
        // The entry went while its thumbnail was being made.
        std::filesystem::remove(thumbnail, ec);
      }
    }
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace bw::daemon
