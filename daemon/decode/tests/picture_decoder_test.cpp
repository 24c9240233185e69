// The picture decoder as the daemon runs it: which pictures it reads and how, and what a decoder
// that crashes, loops, over-allocates or reaches out of its box costs (one refused picture).
#include "bw/daemon/picture_decoder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace bw::daemon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 3×2 picture in `format`, saved by gdk-pixbuf in this process.
std::string picture(const char* format, int width = 3, int height = 2) {
  // Filled with one fixed colour, so every format encodes the same plain picture; an empty string
  // means gdk-pixbuf could not save that format.
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0x50640000);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(p, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(p);
  std::string bytes = saved ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return bytes;
}

std::tuple<int, int> size_of(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  std::tuple<int, int> size{-1, -1};
  if (p != nullptr) size = {gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)};
  g_object_unref(loader);
  return size;
}

std::string as_text(const Result<Bytes>& r) {
  return r ? std::string(r->begin(), r->end()) : "failed: " + r.error();
}

const std::string kSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2"/></svg>)";
// An uncompressed true-colour TGA of 1×1.
const std::string kTga = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0", 18) + "\1\2\3";

TEST(PictureDecoder, OnlyTheUsualFormatsAreReadEachByItsOwnLoader) {
  const std::string png = picture("png"), bmp = picture("bmp"), jpeg = picture("jpeg"),
                    tiff = picture("tiff");
  // Saving fails where a format's writer is missing, which would leave an empty string.
  ASSERT_FALSE(png.empty() || bmp.empty() || jpeg.empty() || tiff.empty());
  std::string damaged = png;
  // Flips bits 20 bytes from the end, inside the chunk before the 12-byte end chunk, which the
  // test expects to be refused as damaged.
  damaged[damaged.size() - 20] ^= 0x55;
  // An empty refusal means the picture must be read. A BMP named PNG is read because the format
  // comes from its bytes. The cut PNG loses exactly its end chunk. SVG and TGA fail on their type
  // name or, when named as an accepted type, on their bytes.
  struct Case {
    std::string name, bytes, type, refusal;
  } cases[] = {
      {"a BMP", bmp, "image/bmp", ""},
      {"a BMP called PNG", bmp, "image/png", ""},
      {"a JPEG", jpeg, "image/jpeg", ""},
      {"a TIFF", tiff, "image/tiff", ""},
      {"a cut PNG", png.substr(0, png.size() - 12), "image/png", "the PNG picture is cut short"},
      {"a damaged PNG", damaged, "image/png", "the PNG picture is damaged"},
      {"an SVG called PNG", kSvg, "image/png",
       "the picture is not a PNG, JPEG, GIF, BMP, WebP or TIFF picture"},
      {"an SVG", kSvg, "image/svg+xml", "pictures of type image/svg+xml are not read"},
      {"a TGA", kTga, "image/x-tga", "pictures of type image/x-tga are not read"},
      {"a TGA called BMP", kTga, "image/bmp",
       "the picture is not a PNG, JPEG, GIF, BMP, WebP or TIFF picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_picture(c.bytes, c.type);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(decoded) << "read as a picture";
      EXPECT_EQ(decoded.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error();
    // Every accepted picture comes back as PNG bytes of the same 3×2 size, whichever path it took.
    EXPECT_TRUE(looks_like_png(
        std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size())));
    EXPECT_EQ(size_of(*decoded), std::make_tuple(3, 2));
  }
  // WebP comes through its own loader package, which the daemon's package depends on.
  if (const std::string webp = picture("webp"); !webp.empty()) {
    // WebP is checked on its own, so a missing loader shows as its own failure instead of breaking
    // the table.
    auto decoded = decode_picture(webp, "image/webp");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(size_of(*decoded), std::make_tuple(3, 2));
  } else {
    ADD_FAILURE() << "no WebP loader installed (webp-pixbuf-loader)";
  }
  // A whole PNG is kept byte for byte.
  EXPECT_EQ(decode_picture(png, "image/png"), Bytes(png.begin(), png.end()));
}

TEST(PictureDecoder, ThumbnailsCoverTheRowBoxAndDamagedPicturesHaveNone) {
  // The test expects exactly the box size back, which requires the picture to be at least that
  // large both ways, since smaller pictures are never enlarged.
  const std::string png = picture("png", 400, 300);
  auto thumbnail = decode_thumbnail(png);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(size_of(*thumbnail), std::make_tuple(kThumbnailWidth, kThumbnailHeight));
  EXPECT_FALSE(decode_thumbnail(png.substr(0, png.size() / 2)));
  EXPECT_FALSE(decode_thumbnail(kSvg));
}

// The misbehaving decoder gets what the real one would, and what it does is in its input.
class FaultyDecoder : public ::testing::Test {
 protected:
  // The program path is process-wide, so the fixture swaps in the faulty decoder and restores the
  // real one for later tests.
  FaultyDecoder() { set_decoder_program(BW_FAULT_DECODER); }
  ~FaultyDecoder() override { set_decoder_program(BW_DECODER_PROGRAM); }
  static Result<Bytes> run(std::string_view what, DecoderLimits limits = {}) {
    // Named as BMP, so decode_picture never keeps the bytes as a PNG and always starts the
    // process, whose input is the command word.
    return decode_picture(what, "image/bmp", limits);
  }
};

TEST_F(FaultyDecoder, ACrashOrALoopCostsOneRefusedPicture) {
  auto crashed = run("crash");
  ASSERT_FALSE(crashed);
  // __builtin_trap ends the decoder on a signal, and the runner reports it by number and name.
  EXPECT_TRUE(crashed.error().starts_with("the picture decoder stopped on signal 4"))
      << crashed.error();

  DecoderLimits short_wait;
  // The runner kills the loop once 800 ms of wall time pass, and it checks the timeout before the
  // signal when wording the reason.
  short_wait.time = std::chrono::milliseconds(800);
  auto waited = run("loop", short_wait);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "the picture decoder took longer than 800 ms and was stopped");

  DecoderLimits one_second;
  // The one-second soft CPU limit raises SIGXCPU, which the runner words as used-up processor
  // time.
  one_second.cpu_seconds = 1;
  auto spun = run("loop", one_second);
  ASSERT_FALSE(spun);
  EXPECT_EQ(spun.error(), "the picture decoder used up its processor time");
}

TEST_F(FaultyDecoder, MemoryPastTheLimitIsRefused) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer needs more address space than any limit allows";
#endif
  DecoderLimits small;
  // With 256 MiB of address space, the fault decoder tries four times that in 64 MiB blocks. It
  // prints its failure on standard error, and the runner returns that last line.
  small.memory_bytes = std::uint64_t{256} << 20;
  auto refused = run("allocate", small);
  ASSERT_FALSE(refused) << as_text(refused);
  EXPECT_EQ(refused.error(), "out of memory");
}

TEST_F(FaultyDecoder, FilesAndProgramsAreOutOfReach) {
  // The filter refuses both with EPERM, whose text the fault decoder prints as its answer before
  // exiting normally.
  for (const auto* what : {"open", "spawn"}) {
    EXPECT_EQ(as_text(run(what)), "Operation not permitted\n") << what;
  }
}

TEST(PictureDecoderProgram, WithoutOneEveryPictureIsRefused) {
  // An empty path makes the runner refuse before creating any pipe; the real program is restored
  // before the asserts, so a failure cannot leave it unset.
  set_decoder_program({});
  auto refused = decode_picture("BM not really", "image/bmp");
  set_decoder_program(BW_DECODER_PROGRAM);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the picture decoder could not be started: no decoder program");
}

}  // namespace
}  // namespace bw::daemon
