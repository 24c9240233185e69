// The pictures of image entries on disk: atomic writes and the PNG header facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "bw/infra/result.hpp"

namespace bw::daemon {

struct PictureSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Width and height from the PNG header; none when the bytes are not a PNG.
std::optional<PictureSize> png_size(std::span<const std::uint8_t> png);

// Writes through a temporary file in the same folder, flushed to disk, then renamed into place,
// so a reader never sees half a file. The file is readable by its owner only.
Status write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace bw::daemon
