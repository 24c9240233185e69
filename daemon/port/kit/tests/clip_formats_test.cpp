// The clipboard's byte formats without a display: which target is read, how URIs, text and
// pictures are turned into captures, and what an offer answers.
#include "bw/daemon/port/clip_formats.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bw/daemon/picture_decoder.hpp"
#include "bw/infra/glib_owners.hpp"
#include "bw/testing/proc_status.hpp"

namespace bw::daemon {
namespace {

std::vector<std::string> chosen(const std::vector<std::string>& offered) {
  std::vector<std::string> out;
  for (const auto& c : capture_candidates(offered)) out.push_back(c.target);
  return out;
}

TEST(CaptureCandidates, FilesThenPicturesThenTextWhateverTheOfferedOrder) {
  EXPECT_EQ(chosen({"TARGETS", "UTF8_STRING", "STRING", "text/plain", "image/png", "text/uri-list",
                    "x-special/gnome-copied-files", "TIMESTAMP"}),
            (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files", "image/png",
                                      "UTF8_STRING", "STRING", "text/plain"}));
  // PNG first, then the other types the decoder reads; drawings and icons never, so their text is
  // taken instead.
  EXPECT_EQ(chosen({"image/svg+xml", "image/jpeg", "image/bmp", "image/png", "image/x-icon"}),
            (std::vector<std::string>{"image/png", "image/bmp", "image/jpeg"}));
  EXPECT_EQ(chosen({"image/svg+xml", "image/x-tga", "UTF8_STRING"}),
            (std::vector<std::string>{"UTF8_STRING"}));
  EXPECT_EQ(chosen({"STRING", "text/plain;charset=UTF-8", "UTF8_STRING", "UTF8_STRING"}),
            (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=UTF-8", "STRING"}));
  EXPECT_TRUE(chosen({"TARGETS", "application/x-qt-image", "SAVE_TARGETS"}).empty());
}

TEST(SecretHint, OnlySecretCounts) {
  EXPECT_TRUE(is_secret_hint("secret"));
  EXPECT_TRUE(is_secret_hint(std::string("secret\0", 7)));
  EXPECT_TRUE(is_secret_hint("secret\n"));
  EXPECT_FALSE(is_secret_hint("public"));
  EXPECT_FALSE(is_secret_hint(""));
}

TEST(UriList, LocalFileUrisBecomePercentDecodedPaths) {
  struct Case {
    std::string data;
    std::vector<std::string> paths;
  };
  const std::string host = g_get_host_name();
  const std::vector<Case> cases{
      {"file:///tmp/a%20b.txt\r\nfile:///tmp/c\r\n", {"/tmp/a b.txt", "/tmp/c"}},
      {"# a comment\nfile:///home/u/%C3%A9t%C3%A9\n\n", {"/home/u/été"}},
      {"file://localhost/etc/hosts", {"/etc/hosts"}},
      {"file://" + host + "/srv/x", {"/srv/x"}},
      {"file://elsewhere.example/srv/x\r\nhttps://example.org/a.png\r\n", {}},
      {"file:///tmp/bad%00name\r\nfile:///tmp/slash%2Fin\r\nfile:relative\r\n", {}},
      {std::string("file:///tmp/z\r\n\0", 16), {"/tmp/z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_from_uri_list(c.data), c.paths) << c.data;
}

TEST(GnomeCopiedFiles, CopyAndCutLinesAreSkipped) {
  EXPECT_EQ(paths_from_gnome_copied_files("copy\nfile:///tmp/a\nfile:///tmp/b"),
            (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(paths_from_gnome_copied_files("cut\nfile:///tmp/a\n"),
            (std::vector<std::string>{"/tmp/a"}));
  EXPECT_EQ(paths_from_gnome_copied_files("file:///tmp/a"), (std::vector<std::string>{"/tmp/a"}));
  EXPECT_TRUE(paths_from_gnome_copied_files("copy").empty());
}

TEST(OfferedFiles, UriListsRoundTripAwkwardNames) {
  const std::vector<std::string> paths{"/tmp/a b", "/tmp/100%/ü#?.txt", "/x"};
  const std::string uris = uri_list_from_paths(paths);
  EXPECT_EQ(uris, "file:///tmp/a%20b\r\nfile:///tmp/100%25/%C3%BC%23%3F.txt\r\nfile:///x\r\n");
  EXPECT_EQ(paths_from_uri_list(uris), paths);
  EXPECT_EQ(gnome_copied_files_from_paths(paths),
            "copy\nfile:///tmp/a%20b\nfile:///tmp/100%25/%C3%BC%23%3F.txt\nfile:///x");
  EXPECT_EQ(paths_from_gnome_copied_files(gnome_copied_files_from_paths(paths)), paths);
  EXPECT_EQ(text_from_paths(paths), "/tmp/a b\n/tmp/100%/ü#?.txt\n/x");
  // A relative path names no file: it is left out rather than sent broken.
  EXPECT_EQ(uri_list_from_paths({"relative", "/abs"}), "file:///abs\r\n");
}

TEST(CapturedText, AlwaysValidUtf8) {
  struct Case {
    CaptureFormat format;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases{
      {CaptureFormat::Utf8Text, "h\xC3\xA9llo \xE2\x9C\x93", "h\xC3\xA9llo \xE2\x9C\x93"},
      {CaptureFormat::Utf8Text, std::string("trailing\0\0", 10), "trailing"},
      {CaptureFormat::Utf8Text, "bad \xFF byte \xC3", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD"},
      {CaptureFormat::Utf8Text, std::string("in\0side", 7), "in\xEF\xBF\xBDside"},
      {CaptureFormat::Latin1Text, "caf\xE9 \xA3", "caf\xC3\xA9 \xC2\xA3"},
      {CaptureFormat::PlainText, "caf\xC3\xA9", "caf\xC3\xA9"},  // valid UTF-8 kept
      {CaptureFormat::PlainText, "caf\xE9", "caf\xC3\xA9"},      // otherwise Latin-1
  };
  for (const Case& c : cases) {
    auto content = content_from_bytes(c.format, "x", c.bytes);
    ASSERT_TRUE(content.has_value()) << c.bytes;
    EXPECT_EQ(std::get<ClipText>(*content).text, c.text);
  }
  for (const std::string& empty : {std::string(), std::string("\0\0", 2)}) {
    EXPECT_FALSE(content_from_bytes(CaptureFormat::Utf8Text, "UTF8_STRING", empty).has_value());
  }
}

TEST(OfferedText, Latin1ReplacesWhatItCannotSay) {
  EXPECT_EQ(latin1_from_utf8("caf\xC3\xA9 \xE2\x82\xAC!"), "caf\xE9 ?!");
  EXPECT_EQ(latin1_from_utf8("plain"), "plain");
}

// A 3x2 picture with distinct pixels, encoded as `type` by gdk-pixbuf.
std::string picture(const char* type) {
  const infra::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guchar>(40 * x);
      p[1] = static_cast<guchar>(100 * y);
      p[2] = 7;
    }
  }
  infra::GCharPtr buffer;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf.get(), infra::out(buffer), &size, type, nullptr, nullptr);
  return std::string(buffer.get(), size);
}

// Decodes PNG bytes and returns width, height and the first pixel's red value of the last row.
std::tuple<int, int, int> decode(const std::vector<std::uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  std::tuple<int, int, int> out{-1, -1, -1};
  if (p != nullptr) {
    const guchar* px =
        gdk_pixbuf_get_pixels(p) + gdk_pixbuf_get_rowstride(p) + 2 * gdk_pixbuf_get_n_channels(p);
    out = {gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p), px[0] + px[1]};
  }
  g_object_unref(loader);
  return out;
}

TEST(CapturedPicture, PngKeptOtherTypesConverted) {
  const std::string png = picture("png");
  auto kept = content_from_bytes(CaptureFormat::Png, "image/png", png);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(std::get<ClipImage>(*kept).png, std::vector<std::uint8_t>(png.begin(), png.end()));

  // BMP under its proper and another usual name; a "PNG" that is really a BMP is read as what it
  // is.
  for (const auto& [format, target] : {std::pair{CaptureFormat::OtherImage, "image/bmp"},
                                       std::pair{CaptureFormat::OtherImage, "image/x-ms-bmp"},
                                       std::pair{CaptureFormat::Png, "image/png"}}) {
    auto converted = content_from_bytes(format, target, picture("bmp"));
    ASSERT_TRUE(converted.has_value()) << target << ": " << converted.error();
    const auto& bytes = std::get<ClipImage>(*converted).png;
    EXPECT_TRUE(looks_like_png(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    EXPECT_EQ(decode(bytes), std::make_tuple(3, 2, 80 + 100)) << target;
  }

  auto broken = content_from_bytes(CaptureFormat::OtherImage, "image/jpeg", "not a picture");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("the copied picture could not be read: "))
      << broken.error();
  EXPECT_FALSE(content_from_bytes(CaptureFormat::OtherImage, "image/bmp", "").has_value());
}

// The header of a BMP of 20,000 by 12,000 pixels (decoding it would take 960 MB).
std::string huge_bmp_header() {
  std::string bmp(54, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bmp[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, 54u + 20000u * 12000u * 3u);  // the file size the header claims
  put32(10, 54);                         // where the pixels start
  put32(14, 40);                         // the info header's size
  put32(18, 20000);
  put32(22, 12000);
  bmp[26] = 1;   // planes
  bmp[28] = 24;  // bits per pixel
  return bmp;
}

// A picture's size is known from its header: a huge one is refused before any of it is decoded.
TEST(CapturedPicture, HugePicturesAreRefusedFromTheirHeader) {
  auto refused = content_from_bytes(CaptureFormat::OtherImage, "image/bmp",
                                    huge_bmp_header() + std::string(4096, '\x7f'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("the picture is too large: 20000\u00d712000 pixels"),
            std::string::npos)
      << refused.error();
}

double resident_own_mib() {
  return bw::testing::status_mib(::getpid(), "RssAnon");
}

// Nothing else in the daemon hears of a refused copy, so both ports rely on this to give its pages
// back: without it a copy under the allocator's own trim threshold stays resident for good.
TEST(CapturedPicture, ARefusedLargeCopyLeavesNothingResident) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's allocator holds freed memory back on purpose";
#endif
  // The daemon's allocator settings: a copy of 1.5 MiB lies in the heap, below the size at which
  // the allocator would give it back by itself.
  mallopt(M_MMAP_THRESHOLD, 2 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  // The loaders' own start-up is not what is measured.
  ASSERT_FALSE(content_from_bytes(CaptureFormat::OtherImage, "image/bmp", huge_bmp_header()));
  const double before = resident_own_mib();
  std::string copy = huge_bmp_header() + std::string(3 << 19, '\x7f');
  auto refused = content_from_bytes(CaptureFormat::OtherImage, "image/bmp", std::move(copy));
  ASSERT_FALSE(refused.has_value());
  const double after = resident_own_mib();
  EXPECT_LT(after, before + 0.5) << "own memory " << before << " MiB before the copy, " << after
                                 << " MiB after it was refused";
}

}  // namespace
}  // namespace bw::daemon
