// Pictures that clipboard owners offer are decoded in a short-lived process of their own: the
// daemon runs its own executable again (`brindlewharfd decode ...`; a multi-threaded process must
// not fork without exec), which sets memory and processor limits, loads the one loader it needs,
// shuts itself off from files, sockets and programs, and only then reads the picture. A decoder
// fault, a slow picture or a huge allocation costs one refused copy and a line in the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// A thumbnail covers the window's 84×54 row box at twice its size: the picture is scaled (never
// enlarged) to cover 168×108 and the middle is cut out.
inline constexpr int kThumbnailWidth = 168;
inline constexpr int kThumbnailHeight = 108;

struct DecoderLimits {
  // Wall time from start to the last byte of the answer.
  std::chrono::milliseconds time{15'000};
  int cpu_seconds = 10;
  // Address space; a 64-megapixel picture decodes in about 256 MB.
  std::uint64_t memory_bytes = std::uint64_t{2} << 30;
};

// The program run as the decoder: the daemon's own executable (/proc/self/exe) in the daemon;
// tests name the built daemon. Until it is set every decode fails. Call before the first decode.
void set_decoder_program(std::filesystem::path program);

// The PNG bytes of a copied picture offered as `mime` (empty: unnamed). A PNG is returned as it
// came, unread; other formats are converted in the decoder.
Result<std::vector<std::uint8_t>> decode_picture(std::string_view bytes, std::string_view mime,
                                                 const DecoderLimits& limits = {});

// The PNG thumbnail of a stored PNG picture, made in the decoder.
Result<std::vector<std::uint8_t>> decode_thumbnail(std::string_view png,
                                                   const DecoderLimits& limits = {});

// True when `bytes` start with the PNG signature.
bool looks_like_png(std::string_view bytes);

// The decoder process's own work: `args` follow "decode" on its command line. Returns the exit
// status; the answer goes to standard output, a failure's reason to standard error.
int run_decoder(std::span<char* const> args);

}  // namespace bw::daemon
