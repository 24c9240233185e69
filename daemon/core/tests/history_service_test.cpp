// Captures and copies through the history service: thumbnails, file facts, text repair, what
// several entries put on the clipboard, and the reasons published.
#include "bw/daemon/history_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_clipboard_port.hpp"
#include "test_support.hpp"

namespace bw::daemon {
namespace {

namespace fs = std::filesystem;

// thumbnail_for puts ".thumb" before the last extension, or appends ".thumb.png" when the name has
// none.
TEST(ThumbnailTest, NamesFollowThePicture) {
  EXPECT_EQ(thumbnail_for("/i/42.png"), fs::path("/i/42.thumb.png"));
  EXPECT_EQ(thumbnail_for("/i/a.b.png"), fs::path("/i/a.b.thumb.png"));
  EXPECT_EQ(thumbnail_for("/i/noext"), fs::path("/i/noext.thumb.png"));
}

TEST(ThumbnailTest, CoversTheRowBoxAtTwiceItsSizeWithoutEnlarging) {
  testing::TempDir dir;
  struct Case {
    int w, h, thumb_w, thumb_h;
  } cases[] = {
      {1000, 500, 168, 108},  // scaled to 216×108, the sides cut
      {500, 1000, 168, 108},  // scaled to 168×336, top and bottom cut
      {336, 216, 168, 108},   // exactly twice the box
      {400, 100, 168, 100},   // would need enlarging: kept at its size, cut to the box width
      {50, 40, 50, 40},       // small pictures stay as they are
  };
  // Each case writes p.png over the previous case's picture, and its thumbnail is written over the
  // previous thumbnail.
  for (const auto& c : cases) {
    const auto png = testing::make_png(c.w, c.h);
    const fs::path picture = dir.path() / "p.png";
    std::ofstream(picture, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ASSERT_TRUE(write_thumbnail(picture, thumbnail_for(picture)));
    EXPECT_EQ(testing::picture_file_size(thumbnail_for(picture)),
              std::make_pair(c.thumb_w, c.thumb_h))
        << c.w << "×" << c.h;
  }
  // A picture that does not exist gives a failed Status, not an empty thumbnail.
  EXPECT_FALSE(write_thumbnail(dir.path() / "missing.png", dir.path() / "missing.thumb.png"));
}

class HistoryServiceTest : public ::testing::Test {
 protected:
  // history_limit 3 is what makes the fourth capture in PruningIsAnnouncedAfterTheCapture prune.
  // The fixed clock gives every capture the created_at checked below.
  void SetUp() override {
    ::setenv("BW_DATA_ROOT", dir.path().c_str(), 1);
    StoreConfig config;
    config.database = dir.path() / "Clipboard" / "history.sqlite3";
    config.images_dir = dir.path() / "Clipboard" / "images";
    config.history_limit = 3;
    store = std::move(*Store::open(config));
    service = std::make_unique<HistoryService>(*store, feed, thumbnailer, &port,
                                               [] { return std::int64_t{1'800'000'000}; });
    // Subscribed after the service is built, so reasons holds each published change as its text,
    // in order.
    feed.subscribe([this](ChangeReason r) { reasons.push_back(reason_text(r)); });
  }
  StoredEntry newest() { return *store->newest().value(); }

  // Members are destroyed in reverse order: the service and store go first, then the feed, then
  // the thumbnailer joins its thread, then the port, and the temporary folder last.
  testing::TempDir dir;
  testing::FakeClipboardPort port;
  Thumbnailer thumbnailer;
  ChangeFeed feed;
  std::unique_ptr<Store> store;
  std::unique_ptr<HistoryService> service;
  std::vector<std::string> reasons;
};

TEST_F(HistoryServiceTest, APictureGetsItsThumbnailOffTheCapturePath) {
  service->on_capture({ClipImage{testing::make_png(640, 480)}, "paint"});
  // The thumbnail is made on the thumbnailer's own thread, so the test waits until its queue is
  // empty and no job runs.
  thumbnailer.wait_idle();
  const auto e = newest();
  ASSERT_TRUE(e.image_path);
  EXPECT_EQ(testing::picture_file_size(*e.image_path), std::make_pair(640, 480));
  // 640×480 is scaled by max(168/640, 108/480) = 0.2625 to 168×126, then cut to 168×108.
  EXPECT_EQ(testing::picture_file_size(thumbnail_for(*e.image_path)), std::make_pair(168, 108));
  EXPECT_EQ(e.source_app, "paint");
  EXPECT_EQ(e.created_at, 1'800'000'000);
}

TEST_F(HistoryServiceTest, FilesCarryTheirSizesAndFolderFlags) {
  const fs::path file = dir.path() / "report.txt";
  std::ofstream(file) << "12345";
  // An existing five-byte file, a folder, and a path that does not exist, which is kept with size
  // 0 and no folder flag.
  service->on_capture({ClipFiles{{file.string(), dir.path().string(), "/no/such/file"}}, {}});
  const auto e = newest();
  ASSERT_EQ(e.files.size(), 3u);
  EXPECT_EQ(e.files[0].size, 5);
  EXPECT_FALSE(e.files[0].is_dir);
  EXPECT_TRUE(e.files[1].is_dir);
  EXPECT_EQ(e.files[2].size, 0);
  const auto wire = to_wire(e);
  EXPECT_EQ(wire.file_sizes, (std::vector<std::int64_t>{5, 0, 0}));
  EXPECT_EQ(wire.file_is_dir, (std::vector<bool>{false, true, false}));
  // file_count is left out when every file is in the list, and sent as the full count when the
  // list was shortened.
  EXPECT_FALSE(wire.file_count);  // the whole list is there
  auto shortened = e;
  shortened.files.resize(1);
  shortened.file_count = 3;
  EXPECT_EQ(to_wire(shortened).file_count, 3);
  EXPECT_FALSE(wire.text);
}

TEST_F(HistoryServiceTest, BrokenTextIsRepairedAndEmptyCopiesAreIgnored) {
  // The lone lead byte "\xc3" followed by a space is replaced by the three bytes of U+FFFD.
  service->on_capture({ClipText{"caf\xc3 ok"}, {}});
  EXPECT_EQ(newest().text, "caf\xef\xbf\xbd ok");
  service->on_capture({ClipText{""}, {}});
  service->on_capture({ClipFiles{}, {}});
  service->on_capture({ClipImage{}, {}});
  // Empty text, an empty file list and an empty picture publish nothing, so only the first capture
  // is announced.
  EXPECT_EQ(reasons, (std::vector<std::string>{"captured"}));
}

// Repeated ids count once, where first named; a request past the cap changes nothing.
TEST_F(HistoryServiceTest, CopyManyTakesEachEntryOnce) {
  service->on_capture({ClipText{"first"}, {}});
  const auto a = newest().id;
  service->on_capture({ClipText{"second"}, {}});
  const auto b = newest().id;
  // Ids repeat, but each text appears once, in the order first named; afterwards a is the newest
  // entry.
  auto answer = service->handle(protocol::history::CopyMany{{a, b, a, a, b}});
  ASSERT_TRUE(std::holds_alternative<protocol::history::Ok>(answer));
  ASSERT_FALSE(port.offers().empty());
  EXPECT_EQ(std::get<OfferText>(port.offers().back()).text, "first\nsecond");
  EXPECT_EQ(newest().id, a);
  std::vector<std::int64_t> many;
  // One id over the cap: the answer is an error mentioning "too many", and no offer is added.
  for (std::int64_t i = 1; i <= static_cast<std::int64_t>(kMaxCopyEntries) + 1; ++i) {
    many.push_back(i);
  }
  const auto offers = port.offers().size();
  answer = service->handle(protocol::history::CopyMany{many});
  ASSERT_TRUE(std::holds_alternative<protocol::history::Error>(answer));
  EXPECT_NE(std::get<protocol::history::Error>(answer).message.find("too many"), std::string::npos);
  EXPECT_EQ(port.offers().size(), offers);
}

// A paste is a copy, then the keys: an unknown entry types nothing, a port that cannot type is
// answered with its own words.
TEST_F(HistoryServiceTest, PasteCopiesThenTypesAndPassesOnWhyItCannot) {
  service->on_capture({ClipText{"older"}, {}});
  const auto older = newest().id;
  service->on_capture({ClipText{"newer"}, {}});

  EXPECT_EQ(service->paste(older), protocol::Response(protocol::response::Ack{}));
  EXPECT_EQ(port.pastes(), 1);
  ASSERT_FALSE(port.offers().empty());
  EXPECT_EQ(std::get<OfferText>(port.offers().back()).text, "older");
  EXPECT_EQ(newest().id, older) << "a pasted entry moves to the top as a copied one does";

  // An unknown id answers with no_entry_text, and the pastes count stays at 1, so no keys were
  // pressed.
  EXPECT_EQ(service->paste(older + 100),
            protocol::Response(protocol::response::Error{no_entry_text(older + 100)}));
  EXPECT_EQ(port.pastes(), 1);

  // The port's failure text is passed back unchanged as the error message.
  port.set_paste_result(fail("nothing can type: no keyboard here"));
  EXPECT_EQ(service->paste(older),
            protocol::Response(protocol::response::Error{"nothing can type: no keyboard here"}));

  // With no clipboard port, paste answers with an error before anything is offered.
  HistoryService without_display(*store, feed, thumbnailer, nullptr);
  const auto answer = without_display.paste(older);
  ASSERT_TRUE(std::holds_alternative<protocol::response::Error>(answer));
  EXPECT_TRUE(std::get<protocol::response::Error>(answer).message.starts_with(
      "the clipboard is not available"));
}

// Text and the first picture go on the clipboard together; a second picture does not, and so
// stays where it was.
TEST_F(HistoryServiceTest, CopyManyOffersTextWithTheFirstPictureAndMovesWhatItOffered) {
  // Captured in the order second picture, words, first picture, so the first picture is the newest
  // before the request.
  service->on_capture({ClipImage{testing::make_png(3, 2)}, {}});
  const auto second_picture = newest();
  service->on_capture({ClipText{"words"}, {}});
  const auto words = newest().id;
  service->on_capture({ClipImage{testing::make_png(2, 3)}, {}});
  const auto first_picture = newest();
  auto answer =
      service->handle(protocol::history::CopyMany{{words, first_picture.id, second_picture.id}});
  ASSERT_TRUE(std::holds_alternative<protocol::history::Ok>(answer));
  ASSERT_FALSE(port.offers().empty());
  const auto offer = std::get<OfferTextAndImage>(port.offers().back());
  EXPECT_EQ(offer.text, "words");
  EXPECT_EQ(offer.png_path, first_picture.image_path);
  auto listed = store->list({ListFilter::all, "", std::nullopt});
  ASSERT_TRUE(listed.has_value());
  std::vector<std::int64_t> order;
  for (const auto& e : *listed) order.push_back(e.id);
  // words and the first picture were offered and come first; the second picture was not offered
  // and ends up last.
  EXPECT_EQ(order, (std::vector<std::int64_t>{words, first_picture.id, second_picture.id}));
  EXPECT_EQ(listed->back().seq, second_picture.seq);  // not moved, merely last
}

TEST_F(HistoryServiceTest, PruningIsAnnouncedAfterTheCapture) {
  for (const char* t : {"a", "b", "c", "d"}) service->on_capture({ClipText{t}, {}});
  // With history_limit 3, the fourth capture is announced first and the pruning after it.
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"captured", "captured", "captured", "captured", "pruned"}));
}

// Age is measured on the clock of each run. A run that finds the clock behind the run before
// removes nothing, even what would be old by that clock; the next run past it does.
TEST_F(HistoryServiceTest, ExpiryRemovesNothingWhileTheClockIsBehindTheLastRun) {
  // At kBase with limit 3 days, the five-day entry goes and the one-day entry stays. With the
  // clock an hour behind that run, the four-day entry survives. An hour past kBase, it goes.
  constexpr std::int64_t kDay = 86400, kBase = 1'900'000'000;
  std::int64_t clock = kBase;
  HistoryService aging(*store, feed, thumbnailer, &port, [&] { return clock; });
  const auto stored = [&](const char* text, std::int64_t when) {
    NewEntry e;
    e.text = text;
    return store->add(e, when).value().id;
  };
  stored("five days old", kBase - 5 * kDay);
  const auto fresh = stored("one day old", kBase - kDay);
  aging.expire(3);
  EXPECT_EQ(store->list({ListFilter::all, "", std::nullopt}).value().size(), 1u);
  EXPECT_EQ(reasons.back(), "removed");

  const auto stale = stored("four days old", kBase - 4 * kDay);
  clock = kBase - 3600;
  aging.expire(3);
  EXPECT_TRUE(store->get(stale).value().has_value()) << "the clock moved back: nothing expires";
  clock = kBase + 3600;
  aging.expire(3);
  EXPECT_FALSE(store->get(stale).value().has_value());
  EXPECT_TRUE(store->get(fresh).value().has_value());
}

TEST(CombinedOfferTest, WhatSeveralEntriesPutOnTheClipboard) {
  auto text = [](std::string t) {
    StoredEntry e;
    e.kind = EntryKind::Text;
    e.text = std::move(t);
    return e;
  };
  auto files = [](std::vector<std::string> paths) {
    StoredEntry e;
    e.kind = EntryKind::Files;
    for (auto& p : paths) e.files.push_back({p, 1, false});
    return e;
  };
  auto image = [](std::string path) {
    StoredEntry e;
    e.kind = EntryKind::Image;
    e.image_path = std::move(path);
    return e;
  };
  // Texts are joined with newlines, and file lists are merged with the repeated "/b" kept once, in
  // first-seen order.
  EXPECT_EQ(std::get<OfferText>(*combined_offer({text("one"), text("two")})).text, "one\ntwo");
  EXPECT_EQ(std::get<OfferFiles>(*combined_offer({files({"/a", "/b"}), files({"/b", "/c"})})).paths,
            (std::vector<std::string>{"/a", "/b", "/c"}));
  // With pictures only, the first named picture is offered.
  EXPECT_EQ(std::get<OfferImage>(*combined_offer({image("/1.png"), image("/2.png")})).png_path,
            "/1.png");
  const auto mixed = std::get<OfferTextAndImage>(
      *combined_offer({text("note"), image("/1.png"), files({"/a", "/b"}), image("/2.png")}));
  // In a mix, each file path joins the text on its own line after it, and the first picture goes
  // with the text.
  EXPECT_EQ(mixed.text, "note\n/a\n/b");
  EXPECT_EQ(mixed.png_path, "/1.png");
  EXPECT_EQ(std::get<OfferImage>(*combined_offer({image("/only.png")})).png_path, "/only.png");
  // An empty selection offers nothing.
  EXPECT_FALSE(combined_offer({}).has_value());
}

}  // namespace
}  // namespace bw::daemon
