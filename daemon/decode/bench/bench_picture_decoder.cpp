// What a copied picture costs the daemon: a 1-megapixel picture kept (PNG, its chunks checked),
// converted (BMP) and thumbnailed, through the decoder process as the daemon runs it, beside the
// same work done in this process (as the daemon did before it had a decoder process).
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <random>
#include <string>

#include "bw/daemon/picture_decoder.hpp"
#include "png_convert.hpp"
#include "thumbnail_png.hpp"

namespace {

// 1024×1024 of noise with a gradient, so that PNG cannot shrink it to nothing.
std::string picture(const char* format) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1024, 1024);
  guchar* px = gdk_pixbuf_get_pixels(p);
  const int stride = gdk_pixbuf_get_rowstride(p);
  std::minstd_rand noise(7);
  for (int y = 0; y < 1024; ++y) {
    for (int x = 0; x < 1024 * 3; ++x) {
      px[y * stride + x] = static_cast<guchar>((x / 3 + y) / 8 + static_cast<int>(noise() % 16));
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(p);
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

const std::string& png() {
  static const std::string bytes = picture("png");
  return bytes;
}
const std::string& bmp() {
  static const std::string bytes = picture("bmp");
  return bytes;
}

void check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("the picture was refused");
}

void KeepPng(benchmark::State& state) {
  for (auto _ : state) check(state, bw::daemon::decode_picture(png(), "image/png").has_value());
}
void ConvertBmpInDecoder(benchmark::State& state) {
  for (auto _ : state) check(state, bw::daemon::decode_picture(bmp(), "image/bmp").has_value());
}
void ConvertBmpInProcess(benchmark::State& state) {
  for (auto _ : state) check(state, bw::daemon::png_from_image(bmp(), "image/bmp").has_value());
}
void ThumbnailInDecoder(benchmark::State& state) {
  for (auto _ : state) check(state, bw::daemon::decode_thumbnail(png()).has_value());
}
void ThumbnailInProcess(benchmark::State& state) {
  for (auto _ : state) check(state, bw::daemon::thumbnail_png(png()).has_value());
}
void EmptyDecoderRun(benchmark::State& state) {
  // The decoder's own cost: start, limits, lock-down and a refusal, with no picture decoded.
  for (auto _ : state) benchmark::DoNotOptimize(bw::daemon::decode_picture("BM", "image/bmp"));
}

BENCHMARK(KeepPng)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertBmpInDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvertBmpInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbnailInDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(ThumbnailInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(EmptyDecoderRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
