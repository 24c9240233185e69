// `bwclip paste` on a real X display with the real daemon: what a focused program receives (its
// keys and the clipboard it reads on them) for each kind of entry, the keys of a terminal, and the
// wait for the keys the user still holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bw/testing/poll.hpp"
#include "bw/testing/process.hpp"
#include "bw/testing/temp_root.hpp"
#include "daemon_process.hpp"
#include "line_client.hpp"
#include "paste_target.hpp"
#include "run_bwclip.hpp"
#include "test_support.hpp"
#include "xclip.hpp"

namespace bw::daemon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::PasteTarget;

constexpr unsigned int kShift = 1U << 0;    // ShiftMask
constexpr unsigned int kControl = 1U << 2;  // ControlMask

using bw::tools::testing::bwclip;

class BwclipPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.emplace(BW_DAEMON_EXE, root_, std::vector<std::string>{});
    ASSERT_TRUE(daemon_->ready());
  }

  nlohmann::json newest() {
    testing::LineClient c(root_ / "brindlewharfd.sock");
    auto answer = nlohmann::json::parse(
        c.round_trip(R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":""})")
            .value_or("null"));
    if (!answer.is_object() || !answer.contains("entries") || answer["entries"].empty())
      return nullptr;
    return answer["entries"][0];
  }

  // Copies `bytes` with xclip and gives the entry the daemon made of it.
  nlohmann::json copied(std::string_view bytes, std::string_view target, std::string_view kind) {
    const auto before = newest();
    const std::int64_t previous = before.is_object() ? before["id"].get<std::int64_t>() : -1;
    EXPECT_TRUE(testing::xclip_copy(bytes, target));
    nlohmann::json entry;
    EXPECT_TRUE(bw::testing::poll_until(
        [&] {
          entry = newest();
          return entry.is_object() && entry["id"].get<std::int64_t>() != previous &&
                 entry.value("kind", "") == kind;
        },
        10s));
    return entry;
  }

  // Pastes entry `id` into a fresh target window and gives what that window read.
  std::optional<std::string> paste_into(PasteTarget::Options options, std::int64_t id) {
    auto target = PasteTarget::start(std::move(options));
    EXPECT_TRUE(target.has_value()) << target.error();
    if (!target) return std::nullopt;
    auto done = bwclip({"paste", std::to_string(id)});
    EXPECT_EQ(done.status, 0) << done.err;
    auto pasted = (*target)->wait_pasted(1, 5s);
    last_presses_ = (*target)->presses();
    return pasted;
  }

  bw::testing::DataRoot data_root_{"bwclip-paste"};
  const fs::path root_ = data_root_.path();
  std::optional<testing::DaemonProcess> daemon_;
  std::vector<PasteTarget::Press> last_presses_;
};

std::vector<std::string> uri_lines(const std::string& list) {
  std::vector<std::string> out;
  std::string line;
  for (char c : list + "\n") {
    if (c == '\n' || c == '\r') {
      if (!line.empty() && line[0] != '#') out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

TEST_F(BwclipPaste, EachKindArrivesWholeInTheFocusedWindow) {
  const std::string text = "-n a text that starts with a dash\nand has two lines";
  auto entry = copied(text, "UTF8_STRING", "text");
  EXPECT_EQ(paste_into({}, entry["id"].get<std::int64_t>()), text);
  ASSERT_FALSE(last_presses_.empty());
  EXPECT_EQ(last_presses_.back().key, "v");
  EXPECT_EQ(last_presses_.back().state, kControl) << "plain Ctrl+V outside terminals";

  const std::string unicode = "Grüße, 你好, \xF0\x9F\x98\x80 and a tab\there";
  entry = copied(unicode, "UTF8_STRING", "text");
  EXPECT_EQ(paste_into({}, entry["id"].get<std::int64_t>()), unicode);

  const auto png = testing::make_png(120, 80);
  entry = copied(std::string(png.begin(), png.end()), "image/png", "image");
  std::ifstream stored(entry["image_path"].get<std::string>(), std::ios::binary);
  const std::string picture{std::istreambuf_iterator<char>(stored), {}};
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(paste_into({.target = "image/png"}, entry["id"].get<std::int64_t>()), picture);

  const fs::path files = root_ / "files";
  fs::create_directories(files);
  std::ofstream(files / "one.txt") << "1";
  std::ofstream(files / "two.txt") << "2";
  const std::vector<std::string> uris{"file://" + (files / "one.txt").string(),
                                      "file://" + (files / "two.txt").string()};
  entry = copied(uris[0] + "\r\n" + uris[1] + "\r\n", "text/uri-list", "files");
  auto pasted = paste_into({.target = "text/uri-list"}, entry["id"].get<std::int64_t>());
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(uri_lines(*pasted), uris);
}

TEST_F(BwclipPaste, TerminalsGetCtrlShiftVAndTheSettingsAddClasses) {
  auto entry = copied("ls -la", "UTF8_STRING", "text");
  const auto id = entry["id"].get<std::int64_t>();
  for (const char* terminal : {"kitty", "XTerm", "Alacritty"}) {
    EXPECT_EQ(paste_into({.wm_class = terminal}, id), "ls -la") << terminal;
    ASSERT_FALSE(last_presses_.empty());
    EXPECT_EQ(last_presses_.back().key, "v") << terminal;
    EXPECT_EQ(last_presses_.back().state, kControl | kShift) << terminal;
  }

  // A class of the user's own, from the settings, read at start.
  daemon_.reset();
  fs::create_directories(root_ / "Clipboard");
  std::ofstream(root_ / "Clipboard" / "daemon.json")
      << R"({"paste_keys": {"MyTerm": "shift+insert", "kitty": "ctrl+v"}})";
  daemon_.emplace(BW_DAEMON_EXE, root_, std::vector<std::string>{});
  ASSERT_TRUE(daemon_->ready());
  EXPECT_EQ(paste_into({.wm_class = "myterm"}, id), "ls -la");
  ASSERT_FALSE(last_presses_.empty());
  EXPECT_EQ(last_presses_.back().key, "Insert");
  EXPECT_EQ(last_presses_.back().state, kShift);
  EXPECT_EQ(paste_into({.wm_class = "kitty"}, id), "ls -la");
  EXPECT_EQ(last_presses_.back().state, kControl) << "the user's choice comes first";
}

// The README's picker pipeline, with fzf choosing by its filter instead of a user.
TEST_F(BwclipPaste, ThePickerPipelinePastesThePickedEntry) {
  copied("the one to pick, older", "UTF8_STRING", "text");
  copied("a newer copy on top", "UTF8_STRING", "text");
  auto target = PasteTarget::start({});
  ASSERT_TRUE(target.has_value()) << target.error();
  const std::string exe = BWCLIP_PATH;
  auto ran = bw::testing::run_process(
      {"sh", "-c",
       "'" + exe + "' list | fzf --filter 'one to pick' | head -n 1 | '" + exe + "' paste"},
      {}, 20s, true, true);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->exit_status, 0) << ran->err;
  EXPECT_EQ((*target)->wait_pasted(1, 5s), "the one to pick, older");
}

TEST_F(BwclipPaste, WaitsForHeldKeysWithinABoundAndReadsAPickersLine) {
  auto entry = copied("typed after the release", "UTF8_STRING", "text");
  const auto id = entry["id"].get<std::int64_t>();
  auto target = PasteTarget::start({});
  ASSERT_TRUE(target.has_value()) << target.error();

  // Released in time: the paste key goes out alone, without the held Shift.
  ASSERT_TRUE(testing::fake_key("Shift_L", true));
  auto paste = bw::testing::start_process({BWCLIP_PATH, "paste"},
                                          std::to_string(id) + "\ttext\ttyped after the release\n");
  ASSERT_TRUE(paste.has_value()) << paste.error();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE((*target)->wait_pasted(1, 0ms)) << "nothing typed while Shift is held";
  ASSERT_TRUE(testing::fake_key("Shift_L", false));
  EXPECT_EQ(paste->wait_exit(10s), 0);
  EXPECT_EQ((*target)->wait_pasted(1, 5s), "typed after the release");
  const auto presses = (*target)->presses();
  ASSERT_FALSE(presses.empty());
  EXPECT_EQ(presses.back().key, "v");
  EXPECT_EQ(presses.back().state, kControl);

  // Held past the bound: nothing is typed.
  ASSERT_TRUE(testing::fake_key("Control_R", true));
  auto held = bwclip({"paste", std::to_string(id)});
  ASSERT_TRUE(testing::fake_key("Control_R", false));
  EXPECT_EQ(held.status, 7);
  EXPECT_NE(held.err.find("timed out waiting for the held keys to be released"), std::string::npos)
      << held.err;
  EXPECT_EQ((*target)->presses().back().key, "Control_R") << "no paste key after the hold";

  // A cancelled picker pastes nothing.
  auto cancelled = bwclip({"paste"}, "\n");
  EXPECT_EQ(cancelled.status, 8);
  EXPECT_FALSE((*target)->wait_pasted(2, 300ms));
}

}  // namespace
}  // namespace bw::daemon
