// Thumbnails made one at a time by the picture decoder, on a thread of their own.
#include "bw/daemon/thumbnailer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "bw/daemon/picture_decoder.hpp"
#include "bw/daemon/store.hpp"
#include "bw/infra/log.hpp"
#include "image_files.hpp"

namespace bw::daemon {
namespace {

// A stored picture larger than this gets no thumbnail (a 64-megapixel picture is far smaller as
// PNG).
constexpr std::uintmax_t kMaxPictureBytes = std::uintmax_t{1} << 30;

}  // namespace

Status write_thumbnail(const std::filesystem::path& picture,
                       const std::filesystem::path& thumbnail) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(picture, ec);
  if (ec || size > kMaxPictureBytes) {
    return fail(fmt::format("cannot read the picture {}", picture.string()));
  }
  std::string bytes(size, '\0');
  std::ifstream in(picture, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    return fail(fmt::format("cannot read the picture {}", picture.string()));
  }
  auto png = decode_thumbnail(bytes);
  if (!png) return fail(fmt::format("no thumbnail for {}: {}", picture.string(), png.error()));
  return write_file_atomic(thumbnail, *png);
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
