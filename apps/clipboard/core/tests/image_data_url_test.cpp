// image_data_url: the thumbnail rule, the Base64 form and the folder it may read from.
#include "bw/app/image_data_url.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bw/app/app.hpp"
#include "bw/client/runtime.hpp"
#include "bw/testing/unprivileged.hpp"
#include "call.hpp"
#include "data_root_test.hpp"
#include "fake_host.hpp"

namespace bw::app::testing {
namespace {

namespace fs = std::filesystem;

TEST(ThumbnailPathTest, ReplacesOnlyTheLastExtension) {
  const struct {
    const char* picture;
    const char* thumbnail;
  } cases[] = {
      {"/i/42.png", "/i/42.thumb.png"},     {"/i/a.b.png", "/i/a.b.thumb.png"},
      {"/i/name", "/i/name.thumb.png"},     {"/i/7.jpeg", "/i/7.thumb.png"},
      {"/i.d/name", "/i.d/name.thumb.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_path(c.picture), fs::path(c.thumbnail)) << c.picture;
}

TEST(LexicallyInsideTest, ComparesWholeComponents) {
  const fs::path folder = "/r/Clipboard/images";
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"/r/Clipboard/images/7.png", true},
      {"/r/Clipboard/images//sub/./7.png", true},
      {"/r/Clipboard/images-evil/7.png", false},
      {"/r/Clipboard/imagesx", false},
      {"/r/Clipboard/images/../settings.json", false},
      {"/r/Clipboard/images/sub/../7.png", false},
      {"r/Clipboard/images/7.png", false},
      {"/r/clipboard/images/7.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lexically_inside(c.path, folder), c.inside) << c.path;
}

class ImageDataUrlTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    images_ = root_ / "Clipboard" / "images";
    fs::create_directories(images_);
  }
  static std::string url_of(std::string_view bytes) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string url = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    return url;
  }
  std::string answer(const fs::path& path) {
    auto url = image_data_url(path.string());
    return url ? *url : "failure: " + url.error();
  }

  fs::path images_;
};

TEST_F(ImageDataUrlTest, PrefersTheThumbnailAndEncodesTheBytes) {
  write_file(images_ / "7.png", "full picture");
  write_file(images_ / "7.thumb.png", "thumb");
  write_file(images_ / "8.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
  write_file(images_ / "a.b.png", "ab");
  write_file(images_ / "a.b.thumb.png", "ab thumb");
  write_file(images_ / "9.jpg", "\xff\xd8\xff\xe0 jpeg");
  write_file(images_ / "empty.png", "");
  // A thumbnail that is a folder does not qualify; the picture is used.
  write_file(images_ / "10.png", "ten");
  fs::create_directories(images_ / "10.thumb.png");

  EXPECT_EQ(answer(images_ / "7.png"), url_of("thumb"));
  EXPECT_EQ(answer(images_ / "8.png"), "data:image/png;base64,iVBORw0KGgoA/w==");
  EXPECT_EQ(answer(images_ / "a.b.png"), url_of("ab thumb"));
  EXPECT_EQ(answer(images_ / "9.jpg"), url_of("\xff\xd8\xff\xe0 jpeg"));
  EXPECT_EQ(answer(images_ / "empty.png"), "data:image/png;base64,");
  EXPECT_EQ(answer(images_ / "10.png"), url_of("ten"));
  // A missing picture whose thumbnail exists still answers the thumbnail.
  EXPECT_EQ(answer(images_ / "gone.png").substr(0, 9), "failure: ");
  write_file(images_ / "gone.thumb.png", "left over");
  EXPECT_EQ(answer(images_ / "gone.png"), url_of("left over"));
}

TEST_F(ImageDataUrlTest, EncodesLargePicturesLikeGLib) {
  std::string bytes(3 * 1024 * 1024 + 1, '\0');
  std::mt19937 random(7);
  for (auto& byte : bytes) byte = static_cast<char>(random());
  write_file(images_ / "big.png", bytes);
  EXPECT_EQ(answer(images_ / "big.png"), url_of(bytes));
}

TEST_F(ImageDataUrlTest, NeverReadsOutsideTheImagesFolder) {
  const fs::path secret = root_ / "secret.png";
  write_file(secret, "secret");
  write_file(root_ / "Clipboard" / "images-evil" / "1.png", "evil");
  write_file(root_ / "Clipboard" / "settings.json", "{}");
  write_file(images_ / "inside.png", "inside");
  fs::create_directories(images_ / "folder.png");
  fs::create_symlink(secret, images_ / "link.png");
  fs::create_symlink(root_, images_ / "up");
  fs::create_symlink(images_ / "inside.png", images_ / "alias.png");
  // A thumbnail that leads out of the folder is skipped in favour of the picture beside it.
  write_file(images_ / "5.png", "five");
  fs::create_symlink(secret, images_ / "5.thumb.png");
  ASSERT_EQ(::chdir(root_.c_str()), 0);

  for (const std::string& path : std::vector<std::string>{
           secret.string(),
           (images_ / ".." / "settings.json").string(),
           (images_ / "sub" / ".." / "inside.png").string(),
           (root_ / "Clipboard" / "images-evil" / "1.png").string(),
           (images_ / "link.png").string(),
           (images_ / "up" / "secret.png").string(),
           (images_ / "folder.png").string(),
           (images_ / "missing.png").string(),
           std::string("Clipboard/images/inside.png"),
           (images_ / "inside.png").string() + std::string("\0/../../secret.png", 18),
           std::string("/etc/passwd"),
           std::string(),
       }) {
    EXPECT_EQ(answer(path), "failure: image not found") << path;
  }
  EXPECT_EQ(answer(images_ / "alias.png"), url_of("inside"));
  EXPECT_EQ(answer(images_ / "5.png"), url_of("five"));
}

TEST_F(ImageDataUrlTest, AnUnreadablePictureFailsWithTheSystemText) {
  write_file(images_ / "locked.png", "locked");
  write_file(images_ / "open.png", "open");
  fs::permissions(images_ / "locked.png", fs::perms::none);
  // Root reads files whatever their permissions: the pictures are asked for by an ordinary user.
  const auto answers = bw::testing::run_unprivileged(
      [&] { return answer(images_ / "open.png") + " | " + answer(images_ / "locked.png"); }, root_);
  EXPECT_EQ(answers, url_of("open") + " | failure: Permission denied");
}

TEST_F(ImageDataUrlTest, TheCommandAnswersAJsonString) {
  auto host = std::make_shared<FakeHost>();
  client::Runtime runtime{1};
  auto table = make_command_table(host, runtime);
  write_file(images_ / "1.png", "one");
  const std::string args = nlohmann::json{{"imagePath", (images_ / "1.png").string()}}.dump();
  EXPECT_EQ(call(*table, "image_data_url", args).answer, "\"" + url_of("one") + "\"");
  EXPECT_EQ(call(*table, "image_data_url", R"({"imagePath":""})").answer.error(),
            "image not found");
}

}  // namespace
}  // namespace bw::app::testing
