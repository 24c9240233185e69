// Shared helpers of the daemon's tests: a private data folder and real PNG pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bw/testing/temp_root.hpp"

namespace bw::daemon::testing {

// A fresh folder under /tmp, removed with its contents when the object goes.
using bw::testing::TempDir;

// A real PNG of the given size filled with one colour (the seed varies the colour).
std::vector<std::uint8_t> make_png(int width, int height, std::uint32_t seed = 0);

// Width and height of a picture file as gdk-pixbuf reads it; {0, 0} when it cannot.
std::pair<int, int> picture_file_size(const std::filesystem::path& file);

}  // namespace bw::daemon::testing
