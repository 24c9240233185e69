// The X11 clipboard port against a real X server (each test on its own Xvfb) and real xclip.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bw/daemon/x11_clipboard_port.hpp"
#include "bw/testing/poll.hpp"
#include "test_owner.hpp"
#include "xclip.hpp"

namespace bw::daemon {
namespace {

using namespace std::chrono_literals;
using testing::TestOwner;
using testing::xclip_copy;
using testing::xclip_paste;

// What the port told the daemon, with a way to wait for it.
class Recorder {
 public:
  ClipboardEvents events() {
    return ClipboardEvents{[this](Capture c) {
                             const std::lock_guard lock(mutex_);
                             captures_.push_back(std::move(c));
                             changed_.notify_all();
                           },
                           [this] {
                             std::function<void()> hook;
                             {
                               const std::lock_guard lock(mutex_);
                               ++owner_gone_;
                               hook = on_owner_gone_;
                             }
                             if (hook) hook();
                             const std::lock_guard lock(mutex_);
                             changed_.notify_all();
                           }};
  }

  // Waits (up to `timeout`) until `ready` holds for the captures and the owner-gone count.
  bool wait(const std::function<bool(const std::vector<Capture>&, int)>& ready,
            std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(captures_, owner_gone_); });
  }
  bool wait_captures(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    return wait([n](const auto& c, int) { return c.size() >= n; }, timeout);
  }
  std::vector<Capture> captures() {
    const std::lock_guard lock(mutex_);
    return captures_;
  }
  void set_owner_gone_hook(std::function<void()> hook) {
    const std::lock_guard lock(mutex_);
    on_owner_gone_ = std::move(hook);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Capture> captures_;
  int owner_gone_ = 0;
  std::function<void()> on_owner_gone_;
};

std::string text_of(const Capture& c) {
  const auto* t = std::get_if<ClipText>(&c.content);
  return t == nullptr ? std::string("<not text>") : t->text;
}

class X11Port : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-x11-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("BW_DATA_ROOT", root_.c_str(), 1);
  }

  void TearDown() override {
    port_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    const std::lock_guard lock(log_mutex_);
    if (HasFailure()) {
      for (const std::string& line : log_) std::fprintf(stderr, "port note: %s\n", line.c_str());
    }
    for (const std::string& line : log_) {
      EXPECT_FALSE(line.starts_with("error:")) << "unexpected error note: " << line;
    }
  }

  void start(X11PortOptions options = {}) {
    options.common.log = [this](std::string_view level, std::string_view message) {
      const std::lock_guard lock(log_mutex_);
      log_.push_back(std::string(level) + ": " + std::string(message));
    };
    auto port = make_x11_clipboard_port(std::move(options));
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = std::move(*port);
    ASSERT_TRUE(port_->start(recorder_.events()).has_value());
    // The clipboard starts empty on a fresh server: that counts as a departed owner.
    ASSERT_TRUE(recorder_.wait([](const auto&, int gone) { return gone >= 1; }));
  }

  std::filesystem::path write_file(const std::string& name, std::string_view bytes) {
    const auto path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::filesystem::path root_;
  Recorder recorder_;
  std::unique_ptr<ClipboardPort> port_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

std::string picture(const char* type, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

std::string big_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 32);
  for (std::size_t line = 0; text.size() < bytes; ++line) {
    text += "line " + std::to_string(line) + " of a large copy: äöü\n";
  }
  text.resize(bytes);
  return text;
}

TEST_F(X11Port, TextCopiedWithXclipIsCaptured) {
  start();
  const std::string text = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93\nsecond line";
  ASSERT_TRUE(xclip_copy(text).has_value());
  ASSERT_TRUE(recorder_.wait_captures(1));
  EXPECT_EQ(text_of(recorder_.captures().at(0)), text);
}

TEST_F(X11Port, TheCopyingProgramIsNamedByItsWindowOrItsConnection) {
  start();
  // _NET_WM_PID on the owner window names the process (here a sleeping child of the test).
  auto sleeper = testing::start_process({"sleep", "60"}, {});
  ASSERT_TRUE(sleeper.has_value());
  TestOwner::Options with_pid;
  with_pid.targets = {{"UTF8_STRING", "UTF8_STRING", "from sleep"}};
  with_pid.net_wm_pid = sleeper->pid();
  auto first = TestOwner::start(with_pid);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(recorder_.wait_captures(1));
  // Without it, the X server knows which process the owner's connection belongs to: this one.
  TestOwner::Options bare;
  bare.targets = {{"UTF8_STRING", "UTF8_STRING", "from the test"}};
  auto second = TestOwner::start(bare);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(recorder_.wait_captures(2));
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const auto captures = recorder_.captures();
  EXPECT_EQ(text_of(captures[0]), "from sleep");
  EXPECT_EQ(captures[0].source_app, "sleep");
  EXPECT_EQ(text_of(captures[1]), "from the test");
  EXPECT_EQ(captures[1].source_app, exe);  // the full name, though the kernel's is cut short
}

TEST_F(X11Port, PicturesAreCapturedAsPng) {
  start();
  const std::string png = picture("png", 5, 4);
  ASSERT_TRUE(xclip_copy(png, "image/png").has_value());
  ASSERT_TRUE(recorder_.wait_captures(1));
  const auto first = recorder_.captures();
  const auto* image = std::get_if<ClipImage>(&first.at(0).content);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::string(image->png.begin(), image->png.end()), png);

  // A picture offered only as BMP arrives converted.
  ASSERT_TRUE(xclip_copy(picture("bmp", 7, 3), "image/bmp").has_value());
  ASSERT_TRUE(recorder_.wait_captures(2));
  const auto both = recorder_.captures();
  const auto* converted = std::get_if<ClipImage>(&both.at(1).content);
  ASSERT_NE(converted, nullptr);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(
      gdk_pixbuf_loader_write(loader, converted->png.data(), converted->png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  EXPECT_EQ(gdk_pixbuf_get_width(decoded), 7);
  EXPECT_EQ(gdk_pixbuf_get_height(decoded), 3);
  g_object_unref(loader);
}

// Only the usual raster formats are read, decided by their bytes: drawings, rare bitmaps and
// broken pictures never reach a decoder's pixels, whatever type their owner gives them.
TEST_F(X11Port, PicturesTheDecoderDoesNotReadAreRefusedByContent) {
  start();
  const std::string png = picture("png", 5, 4);
  const std::string refused[] = {
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"><rect/></svg>)",
      std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0\1\2\3", 21),  // a TGA
      png.substr(0, png.size() - 12),                                   // a cut PNG
  };
  // Each owner lives on to the end, so that it answers in full whenever the port reads.
  std::vector<std::unique_ptr<TestOwner>> owners;
  for (const auto& bytes : refused) {
    TestOwner::Options offer;
    offer.targets = {{"image/png", "image/png", bytes}};
    auto owner = TestOwner::start(offer);
    ASSERT_TRUE(owner.has_value());
    // Asked for its targets and then for the picture itself: the port has it in hand.
    ASSERT_TRUE(bw::testing::poll_until([&] { return (*owner)->requests() >= 2; }, 5s, 10ms));
    owners.push_back(std::move(*owner));
  }
  ASSERT_TRUE(xclip_copy("after the refused pictures").has_value());
  ASSERT_TRUE(recorder_.wait_captures(1));
  const auto captures = recorder_.captures();
  ASSERT_EQ(captures.size(), 1U);
  EXPECT_EQ(text_of(captures.at(0)), "after the refused pictures");
}

TEST_F(X11Port, FileListsAreCapturedAsLocalPaths) {
  start();
  struct Case {
    const char* target;
    std::string data;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"text/uri-list",
       "file:///tmp/a%20b.txt\r\nhttps://example.org/x\r\nfile:///srv/%C3%A9\r\n",
       {"/tmp/a b.txt", "/srv/\xC3\xA9"}},
      {"x-special/gnome-copied-files",
       "copy\nfile:///home/u/one\nfile:///home/u/two",
       {"/home/u/one", "/home/u/two"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(xclip_copy(cases[i].data, cases[i].target).has_value());
    ASSERT_TRUE(recorder_.wait_captures(i + 1)) << cases[i].target;
    const auto captures = recorder_.captures();
    const auto* files = std::get_if<ClipFiles>(&captures.at(i).content);
    ASSERT_NE(files, nullptr) << cases[i].target;
    EXPECT_EQ(files->paths, cases[i].paths);
  }
}

TEST_F(X11Port, CopiesMarkedSecretAreNeverCaptured) {
  start();
  for (const char* hint : {"secret", "public"}) {
    TestOwner::Options marked;
    marked.targets = {{"UTF8_STRING", "UTF8_STRING", std::string("password for ") + hint},
                      {"x-kde-passwordManagerHint", "UTF8_STRING", hint}};
    auto owner = TestOwner::start(marked);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    // A later copy shows that the marked one has been dealt with: copies are read in order.
    ASSERT_TRUE(xclip_copy(std::string("after ") + hint).has_value());
    ASSERT_TRUE(recorder_.wait([&](const auto& c, int) {
      return !c.empty() && text_of(c.back()) == std::string("after ") + hint;
    }));
  }
  std::vector<std::string> texts;
  for (const Capture& c : recorder_.captures()) texts.push_back(text_of(c));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"after secret", "password for public", "after public"}));
}

TEST_F(X11Port, AnOwnerThatNeverAnswersIsSkippedAndLaterCopiesStillArrive) {
  X11PortOptions options;
  options.common.answer_timeout = 300ms;
  start(options);
  TestOwner::Options mute;
  mute.targets = {{"UTF8_STRING", "UTF8_STRING", "never sent"}};
  mute.silent = true;
  auto silent = TestOwner::start(mute);
  ASSERT_TRUE(silent.has_value());
  ASSERT_TRUE(xclip_copy("after the silent one").has_value());
  ASSERT_TRUE(recorder_.wait_captures(1));
  EXPECT_EQ(text_of(recorder_.captures().at(0)), "after the silent one");
  EXPECT_GE((*silent)->requests(), 1);
}

TEST_F(X11Port, QuickSuccessiveCopiesAreAllCapturedInOrder) {
  start();
  // Each owner answers slowly and the next one takes the clipboard as soon as the port has asked
  // the previous one, so many copies are in flight at once and their answers come late.
  constexpr int kCopies = 40;
  std::vector<std::string> copied;
  std::vector<std::unique_ptr<TestOwner>> owners;
  for (int i = 0; i < kCopies; ++i) {
    copied.push_back("copy number " + std::to_string(i));
    TestOwner::Options slow;
    slow.targets = {{"UTF8_STRING", "UTF8_STRING", copied.back()}};
    slow.answer_delay = 15ms;
    auto owner = TestOwner::start(slow);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((*owner)->requests() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
    ASSERT_GT((*owner)->requests(), 0) << "copy " << i << " was never asked for";
    owners.push_back(std::move(*owner));
  }
  recorder_.wait_captures(kCopies, 20s);
  std::vector<std::string> captured;
  for (const Capture& c : recorder_.captures()) captured.push_back(text_of(c));
  EXPECT_EQ(captured, copied);
}

TEST_F(X11Port, CopiesMadeWithXclipInARowAreCaptured) {
  start();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(xclip_copy("xclip copy " + std::to_string(i)).has_value());
    ASSERT_TRUE(recorder_.wait([&](const auto& c, int) {
      return !c.empty() && text_of(c.back()) == "xclip copy " + std::to_string(i);
    }));
  }
  EXPECT_EQ(recorder_.captures().size(), 10u);
}

TEST_F(X11Port, OfferedTextIsPastedInEveryTextTarget) {
  start();
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC 5";
  ASSERT_TRUE(port_->offer(OfferText{text}).has_value());
  struct Case {
    const char* target;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"", text},           {"UTF8_STRING", text}, {"text/plain;charset=utf-8", text},
      {"text/plain", text}, {"TEXT", text},        {"STRING", "caf\xE9 ? 5"}};
  for (const Case& c : cases) {
    auto pasted = xclip_paste(c.target);
    ASSERT_TRUE(pasted.has_value()) << c.target << ": " << pasted.error();
    EXPECT_EQ(*pasted, c.expected) << c.target;
  }
  auto targets = xclip_paste("TARGETS");
  ASSERT_TRUE(targets.has_value());
  for (const char* t :
       {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "STRING", "text/plain"}) {
    EXPECT_NE(targets->find(t), std::string::npos) << *targets;
  }
  EXPECT_EQ(targets->find("image/png"), std::string::npos);

  // Our own ownership is not a copy; the next program's copy is.
  ASSERT_TRUE(xclip_copy("someone else").has_value());
  ASSERT_TRUE(recorder_.wait_captures(1));
  const auto captures = recorder_.captures();
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(text_of(captures[0]), "someone else");
  auto pasted = xclip_paste();
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted, "someone else");
}

TEST_F(X11Port, SeveralTargetsArePastedAtOnceThroughMultiple) {
  start();
  ASSERT_TRUE(port_->offer(OfferText{"m\xC3\xBCltiple"}).has_value());
  auto answers = testing::paste_multiple({"UTF8_STRING", "image/png", "STRING", "TIMESTAMP"});
  ASSERT_TRUE(answers.has_value()) << answers.error();
  ASSERT_EQ(answers->size(), 4u);
  EXPECT_EQ((*answers)[0], "m\xC3\xBCltiple");
  EXPECT_EQ((*answers)[1], std::nullopt);  // a text has no picture: that pair alone is refused
  EXPECT_EQ((*answers)[2], "m\xFCltiple");
  ASSERT_TRUE((*answers)[3].has_value());
  EXPECT_GT(std::stol(*(*answers)[3]), 0);  // the server time at which we took the clipboard

  // One request is answered for a bounded number of pairs; the rest are refused.
  answers = testing::paste_multiple(std::vector<std::string>(80, "UTF8_STRING"));
  ASSERT_TRUE(answers.has_value()) << answers.error();
  ASSERT_EQ(answers->size(), 80u);
  EXPECT_EQ(
      std::count(answers->begin(), answers->end(), std::optional<std::string>("m\xC3\xBCltiple")),
      64);
  EXPECT_EQ(answers->back(), std::nullopt);
}

TEST_F(X11Port, OfferedPictureIsReadFromItsFileWhenPasted) {
  start();
  const std::string png = picture("png", 9, 6);
  const auto path = write_file("42.png", png);
  ASSERT_TRUE(port_->offer(OfferImage{path.string()}).has_value());
  auto pasted = xclip_paste("image/png");
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(*pasted, png);
  auto targets = xclip_paste("TARGETS");
  ASSERT_TRUE(targets.has_value());
  EXPECT_NE(targets->find("image/png"), std::string::npos);
  EXPECT_EQ(targets->find("UTF8_STRING"), std::string::npos);

  // A picture whose file is gone cannot be offered; the clipboard keeps what it had.
  auto missing = port_->offer(OfferImage{(root_ / "gone.png").string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "the picture file is missing: " + (root_ / "gone.png").string());
  pasted = xclip_paste("image/png");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted, png);
}

// Several entries of different kinds copied at once: a text program and a picture reader each
// paste their own from the one owner.
TEST_F(X11Port, OfferedTextAndPictureArePastedEachInItsTargets) {
  start();
  const std::string png = picture("png", 5, 7);
  const auto path = write_file("7.png", png);
  ASSERT_TRUE(port_->offer(OfferTextAndImage{"notes\n/tmp/a.txt", path.string()}).has_value());
  auto targets = xclip_paste("TARGETS");
  ASSERT_TRUE(targets.has_value());
  for (const char* t : {"UTF8_STRING", "text/plain", "STRING", "image/png"}) {
    EXPECT_NE(targets->find(t), std::string::npos) << *targets;
  }
  const std::pair<const char*, std::string> cases[] = {
      {"", "notes\n/tmp/a.txt"}, {"UTF8_STRING", "notes\n/tmp/a.txt"}, {"image/png", png}};
  for (const auto& [target, expected] : cases) {
    auto pasted = xclip_paste(target);
    ASSERT_TRUE(pasted.has_value()) << target << ": " << pasted.error();
    EXPECT_EQ(*pasted, expected) << target;
  }
}

TEST_F(X11Port, OfferedFilesArePastedAsUrisAndPaths) {
  start();
  ASSERT_TRUE(port_->offer(OfferFiles{{"/tmp/a b.txt", "/srv/\xC3\xA9t\xC3\xA9"}}).has_value());
  struct Case {
    const char* target;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"text/uri-list", "file:///tmp/a%20b.txt\r\nfile:///srv/%C3%A9t%C3%A9\r\n"},
      {"x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b.txt\nfile:///srv/%C3%A9t%C3%A9"},
      {"UTF8_STRING", "/tmp/a b.txt\n/srv/\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto pasted = xclip_paste(c.target);
    ASSERT_TRUE(pasted.has_value()) << c.target << ": " << pasted.error();
    EXPECT_EQ(*pasted, c.expected) << c.target;
  }
}

TEST_F(X11Port, TenMegabytesOfTextGoThroughBothWays) {
  start();
  const std::string copied = big_text(10u << 20);
  ASSERT_TRUE(xclip_copy(copied).has_value());
  ASSERT_TRUE(recorder_.wait_captures(1, 30s));
  const std::string captured = text_of(recorder_.captures().at(0));
  const auto differs =
      std::mismatch(captured.begin(), captured.end(), copied.begin(), copied.end());
  EXPECT_TRUE(captured == copied) << "the captured text differs: " << captured.size()
                                  << " bytes, from byte " << (differs.first - captured.begin());

  std::string offered = big_text((10u << 20) + 7);
  offered.replace(0, 6, "second");
  ASSERT_TRUE(port_->offer(OfferText{offered}).has_value());
  auto pasted = xclip_paste();
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_TRUE(*pasted == offered) << "the pasted text differs: " << pasted->size() << " bytes";
}

TEST_F(X11Port, WhenTheCopyingProgramExitsItsCopyCanBeOfferedAgain) {
  start();
  // As the daemon does: offer the newest entry once the clipboard has lost its owner.
  recorder_.set_owner_gone_hook([this] {
    const auto captures = recorder_.captures();
    if (!captures.empty()) {
      EXPECT_TRUE(port_->offer(OfferText{text_of(captures.back())}).has_value());
    }
  });
  auto xclip = testing::start_process({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                      "kept after exit");
  ASSERT_TRUE(xclip.has_value()) << xclip.error();
  ASSERT_TRUE(recorder_.wait_captures(1));
  xclip->stop();
  ASSERT_TRUE(recorder_.wait([](const auto&, int gone) { return gone >= 2; }));
  auto pasted = xclip_paste();
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(*pasted, "kept after exit");
  EXPECT_EQ(recorder_.captures().size(), 1u);

  // Another program copies between the departure and the offer: it keeps the clipboard, and its
  // copy is still read.
  std::unique_ptr<TestOwner> newer;
  recorder_.set_owner_gone_hook([this, &newer] {
    TestOwner::Options options;
    options.targets = {{"UTF8_STRING", "UTF8_STRING", "copied meanwhile"}};
    auto started = TestOwner::start(options);
    ASSERT_TRUE(started.has_value()) << started.error();
    newer = std::move(*started);
    EXPECT_TRUE(port_->offer(OfferText{text_of(recorder_.captures().back())}).has_value());
  });
  auto second =
      testing::start_process({"xclip", "-quiet", "-selection", "clipboard", "-i"}, "second copy");
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(recorder_.wait_captures(2));
  second->stop();
  ASSERT_TRUE(recorder_.wait_captures(3));
  EXPECT_EQ(text_of(recorder_.captures().at(2)), "copied meanwhile");
  pasted = xclip_paste();
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(*pasted, "copied meanwhile");
  // The newer owner leaves with this scope: its departure must not run the hook, which would
  // start yet another owner into `newer` and offer through a port the fixture has let go.
  recorder_.set_owner_gone_hook({});
}

// A copy answered with a failure changes nothing later: an offer still queued when its caller
// gives up is withdrawn, not applied once the X thread gets to it.
TEST_F(X11Port, AnOfferThatTimedOutNeverTakesTheClipboardLater) {
  X11PortOptions options;
  options.common.offer_timeout = 1s;
  start(options);
  // With the server held by another client, the X thread waits on the first offer it takes
  // while the other one waits in the queue until its caller gives up.
  const std::array<std::string, 2> texts{"first", "second"};
  std::array<Status, 2> results;
  std::atomic<int> answered{0};
  auto grab = testing::ServerGrab::start();
  ASSERT_TRUE(grab.has_value()) << grab.error();
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    callers.emplace_back([&, i] {
      results[i] = port_->offer(OfferText{texts[i]});
      ++answered;
    });
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (answered.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  grab->reset();
  for (std::thread& t : callers) t.join();

  // Usually the offer taken first succeeds once the server is free again; on a busy machine the
  // X thread may not have taken either in time. Either way, a failed offer took nothing.
  auto pasted = xclip_paste();
  int failures = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (results[i]) {
      ASSERT_TRUE(pasted.has_value()) << pasted.error();
      EXPECT_EQ(*pasted, texts[i]);
      continue;
    }
    ++failures;
    EXPECT_EQ(results[i].error(), "the X server did not answer in time");
    if (pasted) {
      EXPECT_NE(*pasted, texts[i]) << "a failed offer took the clipboard";
    }
  }
  EXPECT_GE(failures, 1);
}

// An owner may list any number of targets; names the server does not know cost a round trip
// each, so only a bounded number are looked up and the X thread stays free for offers.
TEST_F(X11Port, AnOwnerListingEndlessUnknownTargetsDoesNotStallThePort) {
  X11PortOptions options;
  options.common.offer_timeout = 2s;
  start(options);
  TestOwner::Options flood;
  flood.targets = {{"UTF8_STRING", "UTF8_STRING", "among many targets"}};
  flood.unknown_targets = 200'000;
  auto owner = TestOwner::start(flood);
  ASSERT_TRUE(owner.has_value()) << owner.error();
  ASSERT_TRUE(recorder_.wait_captures(1));
  EXPECT_EQ(text_of(recorder_.captures().at(0)), "among many targets");
  const Status offered = port_->offer(OfferText{"ours"});
  ASSERT_TRUE(offered.has_value()) << offered.error();
  auto pasted = xclip_paste();
  ASSERT_TRUE(pasted.has_value()) << pasted.error();
  EXPECT_EQ(*pasted, "ours");
}

// An owner that trickles its copy (a byte a second by INCR) is given up, once, with the reason,
// and every copy made while it trickled arrives in order, more of them than there are read slots.
TEST_F(X11Port, ASlowOwnerHoldsNoCopyBehindIt) {
  start();
  TestOwner::Options slow;
  slow.targets = {{"UTF8_STRING", "UTF8_STRING", std::string(200, 's')}};
  slow.trickle = 1s;
  auto trickler = TestOwner::start(slow);
  ASSERT_TRUE(trickler.has_value()) << trickler.error();
  auto asked = [](const TestOwner& owner, int n) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (owner.requests() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    return owner.requests() >= n;
  };
  ASSERT_TRUE(asked(**trickler, 2));
  constexpr int kCopies = 20;
  std::vector<std::unique_ptr<TestOwner>> owners;
  for (int i = 0; i < kCopies; ++i) {
    TestOwner::Options options;
    options.targets = {{"UTF8_STRING", "UTF8_STRING", "copy " + std::to_string(i)}};
    auto owner = TestOwner::start(options);
    ASSERT_TRUE(owner.has_value()) << owner.error();
    // Asked before the next copy replaces it, as a user copying by hand would be.
    ASSERT_TRUE(asked(**owner, 2)) << "copy " << i << " was never asked for";
    owners.push_back(std::move(*owner));
  }
  ASSERT_TRUE(recorder_.wait_captures(std::size_t{kCopies}, 15s));
  const auto captures = recorder_.captures();
  for (int i = 0; i < kCopies; ++i)
    EXPECT_EQ(text_of(captures.at(static_cast<std::size_t>(i))), "copy " + std::to_string(i));
  const std::lock_guard lock(log_mutex_);
  EXPECT_EQ(std::count(log_.begin(), log_.end(),
                       "info: a copy was given up: its owner sent it slower than 16 KiB/s"),
            1);
}

TEST(X11PortWithoutDisplay, FactoryFailsWithAReadableText) {
  X11PortOptions options;
  options.common.display_name = ":987";
  auto port = make_x11_clipboard_port(options);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), "cannot open the X display \":987\"");
}

}  // namespace
}  // namespace bw::daemon

namespace bw::daemon {
namespace {

// A private Xvfb on a free display number, stopped and started again by the test.
class OwnServer {
 public:
  ~OwnServer() { server_.stop(); }
  bool start() {
    if (display_.empty()) {
      for (int n = 300 + ::getpid() % 400, tries = 0; tries < 20; ++n, ++tries) {
        if (!std::filesystem::exists(socket_of(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
          display_ = ":" + std::to_string(n);
          number_ = n;
          break;
        }
      }
      if (display_.empty()) return false;
    }
    auto started = testing::start_process({"Xvfb", display_, "-nolisten", "tcp"}, {});
    if (!started) return false;
    server_ = std::move(*started);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(socket_of(number_))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  void stop() { server_.stop(); }
  const std::string& display() const { return display_; }

 private:
  static std::string socket_of(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }
  std::string display_;
  int number_ = 0;
  testing::ChildProcess server_;
};

// The daemon outlives the X server (a session that ends, a crashed server): the port says so,
// refuses offers instead of taking the process down with Xlib's exit(), and watches again once a
// server answers on the same display.
TEST(X11PortDisplayLoss, AServerThatGoesAwayAndComesBackIsWatchedAgain) {
  OwnServer server;
  ASSERT_TRUE(server.start());

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> notes;
  std::vector<std::string> texts;
  X11PortOptions options;
  options.common.display_name = server.display();
  options.common.reconnect_max_delay = 500ms;
  options.common.log = [&](std::string_view level, std::string_view message) {
    const std::lock_guard lock(mutex);
    notes.push_back(std::string(level) + ": " + std::string(message));
    changed.notify_all();
  };
  auto has_note = [&](std::string_view note) {
    return std::find(notes.begin(), notes.end(), note) != notes.end();
  };
  // The server may still be setting up its socket; try for a while.
  Result<std::unique_ptr<ClipboardPort>> port = fail("not tried");
  for (int i = 0; i < 100 && !port; ++i, std::this_thread::sleep_for(20ms))
    port = make_x11_clipboard_port(options);
  ASSERT_TRUE(port.has_value()) << port.error();
  ASSERT_TRUE((*port)
                  ->start({[&](Capture c) {
                             const std::lock_guard lock(mutex);
                             texts.push_back(text_of(c));
                             changed.notify_all();
                           },
                           [] {}})
                  .has_value());
  ASSERT_TRUE((*port)->offer(OfferText{"before"}).has_value());

  server.stop();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] {
      return has_note(
          "error: lost the connection to the X display; the clipboard is watched again once it "
          "returns");
    }));
  }
  const Status offered = (*port)->offer(OfferText{"while away"});
  ASSERT_FALSE(offered.has_value());
  EXPECT_EQ(offered.error(), "the connection to the X display was lost");

  ASSERT_TRUE(server.start());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] {
      return has_note("info: the X display is back; the clipboard is watched again");
    }));
  }
  TestOwner::Options copy;
  copy.display = server.display();
  copy.targets = {{"UTF8_STRING", "UTF8_STRING", "after the restart"}};
  auto owner = TestOwner::start(copy);
  ASSERT_TRUE(owner.has_value()) << owner.error();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !texts.empty(); }));
    EXPECT_EQ(texts, std::vector<std::string>{"after the restart"});
  }
  EXPECT_TRUE((*port)->offer(OfferText{"back"}).has_value());
  port->reset();
}

}  // namespace
}  // namespace bw::daemon
