// The whole product as a user meets it under Xvfb: Clipboard starts the installed daemon by
// itself, copies made with xclip reach the history and the window, the summon shortcut and a
// second start bring the window forward, an older entry copied back is what a paste gives, and
// closing the window ends the program while the daemon keeps the history.
#include <regex>
#include <thread>

#include "bw/infra/version.hpp"
#include "bw/testing/key_grab.hpp"
#include "product_fixture.hpp"

// Xlib last: its macros (Status, None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace bw::e2e {
namespace {

// A plain window of another program that holds the keyboard focus, so a summon has to take it.
class OtherWindow {
 public:
  OtherWindow() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 700, 500, 200, 100, 0, 0, 0);
    XStoreName(display_, window_, "another program");
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~OtherWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  std::string id() const { return std::to_string(window_); }
  // Takes the focus once the window is viewable (it may not be right after mapping).
  bool take_focus() {
    if (display_ == nullptr) return false;
    return poll_until(
        [&] {
          XWindowAttributes attributes{};
          XGetWindowAttributes(display_, window_, &attributes);
          if (attributes.map_state != IsViewable) return false;
          XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
          XSync(display_, False);
          return focused_window() == id();
        },
        5s);
  }

 private:
  Display* display_;
  ::Window window_ = 0;
};

TEST_F(ProductTest, StartsTheInstalledDaemonByItselfAndShowsItsWindow) {
  auto& program = start_clipboard();
  ASSERT_TRUE(poll_until([&] { return daemon_answers_ping(); }))
      << "no daemon answered on " << socket_path();
  const auto pong = daemon_exchange(socket_path(), R"({"op":"ping"})");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->value("version", 0), 5);
  EXPECT_EQ(daemon_pids().size(), 1U)
      << "the lease keeper must start exactly one daemon, the installed one";
  EXPECT_TRUE(poll_until([&] {
    return log_count("[brindlewharfd][rs] lease granted to Clipboard") == 1;
  })) << "the program holds no lease on the daemon";

  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); })) << "the window never showed";
  const auto info = run_output("xwininfo -id " + visible_window());
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 320"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;

  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 2U);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[INFO\]\[Clipboard\]\[rs\] --- Clipboard started ---)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[INFO\]\[Clipboard\]\[rs\] version )" +
                           std::regex_replace(std::string(bw::infra::kProductVersion),
                                              std::regex(R"(\.)"), R"(\.)"))))
      << lines[1];
  EXPECT_TRUE(poll_until([&] { return log_count("shortcut registered: CmdOrCtrl+Shift+V") == 1; }));
  EXPECT_TRUE(program.running());
}

TEST_F(ProductTest, CopiedTextBecomesAnEntryAndTheWindowDrawsIt) {
  auto& program = start_clipboard();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  // The page has drawn its empty list, and once its first request is done the daemon holds
  // just the lease and the change subscription.
  const auto empty_list = settled_list_digest();
  ASSERT_FALSE(empty_list.empty()) << "the page never drew its list";
  int held = 0;
  ASSERT_TRUE(poll_until([&] {
    held = daemon_connections() >= 2 ? held + 1 : 0;
    return held >= 10;
  })) << "no lease and subscription on the daemon";
  ASSERT_TRUE(history().empty());

  const auto before = std::chrono::system_clock::now();
  copy_with_xclip("hello from the clipboard");
  const auto entry = wait_for_text_entry("hello from the clipboard");
  ASSERT_TRUE(entry) << "the copy never reached the history";
  EXPECT_EQ(entry->value("pinned", true), false);
  const auto created =
      std::chrono::system_clock::time_point(std::chrono::seconds(entry->value("created_at", 0LL)));
  EXPECT_GE(created, std::chrono::floor<std::chrono::seconds>(before) - 1s);
  EXPECT_LE(created, std::chrono::system_clock::now() + 1s);
  // Only the relayed change makes the page load again: its list area shows the new row.
  EXPECT_TRUE(poll_until([&] { return list_area_digest() != empty_list; }))
      << "the window did not redraw its list after the copy";

  // A fuller list for the picture: several kinds of text, one of them pinned.
  copy_with_xclip("https://example.org/a/rather/long/address?with=query&and=more#fragment");
  copy_with_xclip("Line one\nLine two\nLine three");
  copy_with_xclip("Grüße, café, naïve — ünïcödé");
  ASSERT_TRUE(wait_for_text_entry("Grüße, café, naïve — ünïcödé"));
  const auto pin = nlohmann::json{
      {"op", "clipboard_history"}, {"cliphist", "pin"}, {"id", (*entry)["id"]}, {"pinned", true}};
  const auto pinned = daemon_exchange(socket_path(), pin.dump());
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->value("cliphist", ""), "ok") << pinned->dump();
  const auto full_list = history();
  ASSERT_EQ(full_list.size(), 4U);
  std::vector<std::string> unpinned;
  for (const auto& item : full_list) {
    if (!item.value("pinned", false)) unpinned.push_back(item.value("text", ""));
  }
  EXPECT_EQ(unpinned,
            (std::vector<std::string>{
                "Grüße, café, naïve — ünïcödé", "Line one\nLine two\nLine three",
                "https://example.org/a/rather/long/address?with=query&and=more#fragment"}))
      << "newest first";

  const auto shown = settled_list_digest();
  EXPECT_NE(shown, empty_list);
  fs::create_directories(BW_E2E_SCREENSHOT_DIR);
  EXPECT_TRUE(screenshot(fs::path(BW_E2E_SCREENSHOT_DIR) / "window-with-list.png"));
  EXPECT_TRUE(program.running());
}

TEST_F(ProductTest, SummonShortcutMapsAndFocusesTheWindowOncePerPress) {
  auto& program = start_clipboard();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  const auto window = visible_window();
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered") == 1; }));
  OtherWindow other;
  ASSERT_TRUE(other.take_focus()) << "the other window could not take the focus";

  ASSERT_EQ(run_status("xdotool key ctrl+shift+v"), 0);
  EXPECT_TRUE(poll_until([&] { return focused_window() == window; }))
      << "focus stayed on " << focused_window();
  EXPECT_TRUE(poll_until([&] { return log_count("summon hotkey pressed") == 1; }));
  EXPECT_FALSE(poll_until([&] { return log_count("summon hotkey pressed") > 1; }, 1s))
      << "one press, one summon";
  EXPECT_EQ(visible_window(), window);
  EXPECT_TRUE(program.running());
}

TEST_F(ProductTest, CopyingAnOlderEntryBackIsWhatAPasteGives) {
  start_clipboard();
  ASSERT_TRUE(poll_until([&] { return daemon_answers_ping(); }));
  copy_with_xclip("the older entry");
  const auto older = wait_for_text_entry("the older entry");
  ASSERT_TRUE(older);
  copy_with_xclip("the newer entry");
  const auto newer = wait_for_text_entry("the newer entry");
  ASSERT_TRUE(newer);
  ASSERT_EQ(paste_with_xclip(), "the newer entry");

  auto request = [&](nlohmann::json body) {
    body["op"] = "clipboard_history";
    return daemon_exchange(socket_path(), body.dump()).value_or(nlohmann::json());
  };
  const auto copied = request({{"cliphist", "copy"}, {"id", (*older)["id"]}});
  EXPECT_EQ(copied.value("cliphist", ""), "ok") << copied.dump();
  EXPECT_TRUE(poll_until([&] { return paste_with_xclip() == "the older entry"; }))
      << paste_with_xclip();
  // The entry copied back moves to the top; it is not captured a second time.
  EXPECT_TRUE(poll_until([&] {
    const auto list = history();
    return !list.empty() && list.front()["id"] == (*older)["id"];
  }));
  EXPECT_EQ(history().size(), 2U);

  // Several entries at once: their texts joined by line feeds in the order given.
  const auto both = request({{"cliphist", "copy_many"}, {"ids", {(*newer)["id"], (*older)["id"]}}});
  EXPECT_EQ(both.value("cliphist", ""), "ok") << both.dump();
  EXPECT_TRUE(poll_until([&] { return paste_with_xclip() == "the newer entry\nthe older entry"; }))
      << paste_with_xclip();

  // An unknown entry changes nothing on the clipboard.
  const auto unknown = request({{"cliphist", "copy"}, {"id", 987654321}});
  EXPECT_EQ(unknown.value("cliphist", ""), "error") << unknown.dump();
  EXPECT_EQ(unknown.value("message", ""), "no entry with id 987654321");
  EXPECT_EQ(paste_with_xclip(), "the newer entry\nthe older entry");
}

TEST_F(ProductTest, ClosingTheWindowEndsTheProgramWhileTheDaemonServesOn) {
  auto& program = start_clipboard();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  ASSERT_TRUE(poll_until([&] { return log_count("lease granted to Clipboard") == 1; }));
  const auto daemons = daemon_pids();
  ASSERT_EQ(daemons.size(), 1U);
  copy_with_xclip("still here after the window closed");
  ASSERT_TRUE(wait_for_text_entry("still here after the window closed"));

  // Escape with nothing selected is the window's close key.
  ASSERT_EQ(run_status("xdotool windowfocus --sync " + visible_window() + " key Escape"), 0);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_TRUE(visible_window().empty());
  EXPECT_TRUE(poll_until([&] { return log_count("lease of Clipboard ended") == 1; }))
      << "the lease outlived the program";
  EXPECT_EQ(daemon_pids(), daemons);
  EXPECT_TRUE(daemon_answers_ping());
  EXPECT_TRUE(wait_for_text_entry("still here after the window closed", 1s));
  {
    // The shortcut went with the program: another client may take it, whatever the lock keys.
    bw::testing::KeyGrabber other;
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.refused_lock_variants(XK_v, ControlMask | ShiftMask),
              std::vector<std::string>{});
  }

  // A new start leases the running daemon instead of starting another.
  auto& again = start_clipboard();
  EXPECT_TRUE(poll_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(poll_until([&] { return log_count("lease granted to Clipboard") == 2; }));
  EXPECT_EQ(daemon_pids(), daemons);
  EXPECT_EQ(log_count("summon hotkey pressed"), 0U);
  EXPECT_TRUE(again.running());
}

TEST_F(ProductTest, SecondStartEndsWithZeroAndSummonsTheFirst) {
  auto& first = start_clipboard();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  const auto window = visible_window();
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered") == 1; }));
  OtherWindow other;
  ASSERT_TRUE(other.take_focus());

  auto& second = start_clipboard();
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_TRUE(poll_until([&] { return focused_window() == window; }))
      << "focus stayed on " << focused_window();
  EXPECT_TRUE(first.running());
  EXPECT_EQ(log_count("--- Clipboard started ---"), 2U);
  EXPECT_EQ(run_output("xdotool search --onlyvisible --name '^Clipboard$' | wc -l"), "1\n")
      << "a second window";
  EXPECT_EQ(daemon_pids().size(), 1U);
}

}  // namespace
}  // namespace bw::e2e
