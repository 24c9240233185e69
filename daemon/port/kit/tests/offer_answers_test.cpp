// What an offer answers in each format, as every port serves it to pasting programs.
#include "bw/daemon/port/offer_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bw/testing/temp_root.hpp"

namespace bw::daemon {
namespace {

std::shared_ptr<const OfferAnswers> answers_for(Offer offer) {
  auto answers = OfferAnswers::make(std::move(offer));
  EXPECT_TRUE(answers.has_value()) << answers.error();
  return answers ? *answers : nullptr;
}

std::optional<std::string> answer(const OfferAnswers& answers, std::string_view format) {
  auto bytes = answers.bytes_for(format, {});
  if (!bytes) return std::nullopt;
  return *bytes;
}

TEST(OfferAnswers, EachKindAnswersTheFormatsItOffersAndNoOthers) {
  bw::testing::TempDir dir;
  const auto png = dir.path() / "1.png";
  std::ofstream(png, std::ios::binary) << "\x89PNG stand-in";
  const std::vector<std::string_view> text_formats{"UTF8_STRING", "text/plain;charset=utf-8",
                                                   "text/plain", "STRING", "TEXT"};
  struct Case {
    const char* name;
    Offer offer;
    std::vector<std::pair<std::string_view, std::optional<std::string>>> answers;
  };
  const std::vector<Case> cases{
      {"text",
       OfferText{"naïve €"},
       {{"UTF8_STRING", "naïve €"},
        {"text/plain;charset=utf-8", "naïve €"},
        {"text/plain", "naïve €"},
        {"TEXT", "naïve €"},
        {"STRING", "na\xefve ?"},
        {"text/uri-list", std::nullopt},
        {"image/png", std::nullopt}}},
      {"files",
       OfferFiles{{"/tmp/a b.txt", "/srv/ü"}},
       {{"text/uri-list", "file:///tmp/a%20b.txt\r\nfile:///srv/%C3%BC\r\n"},
        {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.txt\nfile:///srv/%C3%BC"},
        {"UTF8_STRING", "/tmp/a b.txt\n/srv/ü"},
        {"STRING", "/tmp/a b.txt\n/srv/\xfc"},
        {"image/png", std::nullopt}}},
      {"text and picture",
       OfferTextAndImage{"naïve", png.string()},
       {{"UTF8_STRING", "naïve"},
        {"text/plain", "naïve"},
        {"STRING", "na\xefve"},
        {"image/png", "\x89PNG stand-in"},
        {"text/uri-list", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answers = answers_for(c.offer);
    ASSERT_NE(answers, nullptr);
    for (const auto& [format, expected] : c.answers) {
      EXPECT_EQ(answer(*answers, format), expected) << format;
      const auto& offered = answers->formats();
      EXPECT_EQ(std::find(offered.begin(), offered.end(), format) != offered.end(),
                expected.has_value())
          << format;
    }
  }
}

TEST(OfferAnswers, APictureIsReadAtPasteTimeOnceForPastesAtTheSameMoment) {
  bw::testing::TempDir dir;
  const auto png = dir.path() / "1.png";
  std::ofstream(png, std::ios::binary) << "\x89PNG stand-in";

  auto answers = answers_for(OfferImage{png.string()});
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(answers->formats(), std::vector<std::string_view>{"image/png"});
  EXPECT_EQ(answers->bytes_for("UTF8_STRING", {}), nullptr);

  std::vector<std::string> notes;
  const PortNote note = [&](std::string_view level, std::string_view message) {
    notes.push_back(std::string(level) + ": " + std::string(message));
  };
  auto first = answers->bytes_for("image/png", note);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, "\x89PNG stand-in");
  std::filesystem::remove(png);
  // A paste while the first still holds the picture shares its read.
  EXPECT_EQ(answers->bytes_for("image/png", note), first);
  first.reset();
  // Once none holds it, the next paste reads the file again: gone now, so nothing is answered.
  EXPECT_EQ(answers->bytes_for("image/png", note), nullptr);
  ASSERT_EQ(notes.size(), 1U);
  EXPECT_TRUE(
      notes[0].starts_with("error: the picture to paste could not be read: " + png.string()))
      << notes[0];
}

TEST(OfferAnswers, AMissingPictureIsRefusedWhenOffered) {
  bw::testing::TempDir dir;
  const auto png = (dir.path() / "gone.png").string();
  for (Offer offer : {Offer{OfferImage{png}}, Offer{OfferTextAndImage{"text", png}}}) {
    auto answers = OfferAnswers::make(std::move(offer));
    ASSERT_FALSE(answers.has_value());
    EXPECT_EQ(answers.error(), "the picture file is missing: " + png);
  }
}

}  // namespace
}  // namespace bw::daemon
