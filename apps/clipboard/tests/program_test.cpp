// The whole Clipboard program under Xvfb: start-up, single instance, summon shortcut, a held
// shortcut, closing, the window's icon and the user's own folders, and what the window looks
// like over a compositor.
#include <algorithm>
#include <map>

#include "bw/infra/version.hpp"
#include "bw/testing/child_watch.hpp"
#include "bw/testing/key_grab.hpp"
#include "program_fixture.hpp"

// Xlib last: its macros (Status, None) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "bw/testing/x_clients.hpp"

namespace bw::clipboard::testing {
namespace {

TEST_F(ProgramTest, StartsWithItsLogLinesAndShowsTheWindowOnceThePageLoaded) {
  auto& program = start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); })) << "the window never showed";
  EXPECT_TRUE(poll_until([&] { return list_requested(); })) << "the page never asked for its list";
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered: CmdOrCtrl+Shift+V") == 1; }));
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
  const auto info = run_output("xwininfo -id " + visible_window());
  EXPECT_NE(info.find("Width: 320"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
  EXPECT_TRUE(program.running());
}

TEST_F(ProgramTest, SecondStartEndsWithZeroAndSummonsTheFirst) {
  auto& first = start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  const auto window = visible_window();
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered") == 1; }));
  // Placed by the X server (no window manager here), not yet centred.
  EXPECT_EQ(position(window), "0,0");

  auto& second = start();
  EXPECT_EQ(second.wait_exit(), 0);
  // The first summon centres the window on its 1280x800 screen.
  EXPECT_TRUE(poll_until([&] { return position(window) == "480,160"; })) << position(window);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(log_count("--- Clipboard started ---"), 2U);
  EXPECT_EQ(run_output("xdotool search --onlyvisible --name '^Clipboard$' | wc -l"), "1\n")
      << "a second window";
}

// A second start hands over before the toolkit is loaded: it opens no window on the X server,
// not even a hidden one, and starts no web process.
TEST_F(ProgramTest, SecondStartCreatesNoWindowAndStartsNoProcess) {
  auto& first = start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered") == 1; }));
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  const auto before = bw::testing::XClients::now(display);

  auto& second = start();
  bw::testing::ChildWatch children(second.pid());
  EXPECT_EQ(second.wait_exit(), 0);
  const auto started = children.children();
  EXPECT_TRUE(started.empty()) << "the second start started " << *started.begin();
  EXPECT_TRUE(poll_until([&] { return log_count("--- Clipboard started ---") == 2; }));
  std::vector<Window> created;
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && before.came_later(event.xcreatewindow.window))
      created.push_back(event.xcreatewindow.window);
  }
  EXPECT_TRUE(created.empty()) << created.size() << " windows of a client that came meanwhile";
  XCloseDisplay(display);
  EXPECT_TRUE(first.running());
}

// The start notices that launchers and programs broadcast to the root window, whole ("new: ...",
// "remove: ID=..."), as they arrived since the last call.
class StartNotices {
 public:
  StartNotices() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    begin_ = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    more_ = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    XSync(display_, False);
  }
  ~StartNotices() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  std::vector<std::string> read() {
    std::vector<std::string> whole;
    if (display_ == nullptr) return whole;
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != ClientMessage || event.xclient.format != 8) continue;
      const auto type = event.xclient.message_type;
      if (type != begin_ && type != more_) continue;
      auto& text = parts_[event.xclient.window];
      if (type == begin_) text.clear();
      const char* bytes = event.xclient.data.b;
      const auto length = std::find(bytes, bytes + 20, '\0') - bytes;
      text.append(bytes, static_cast<std::size_t>(length));
      if (length < 20) whole.push_back(std::exchange(text, {}));
    }
    return whole;
  }

 private:
  Display* display_;
  Atom begin_ = 0;
  Atom more_ = 0;
  std::map<Window, std::string> parts_;
};

// A launcher that shows a start under way (StartupNotify) waits for the program to confirm it; a
// second start's notice is confirmed by the window it summons.
TEST_F(ProgramTest, TheWindowConfirmsTheStartNoticeOfASecondStart) {
  start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered") == 1; }));
  StartNotices notices;
  auto& second = start({"DESKTOP_STARTUP_ID=bw-program-test-42_TIME0"});
  EXPECT_EQ(second.wait_exit(), 0);
  std::vector<std::string> seen;
  EXPECT_TRUE(poll_until([&] {
    for (auto& text : notices.read()) seen.push_back(std::move(text));
    // The value may come quoted.
    static const std::regex confirmed(R"(remove: .*ID="?bw-program-test-42_TIME0"?( .*)?)");
    return std::any_of(seen.begin(), seen.end(), [](const std::string& notice) {
      return std::regex_match(notice, confirmed);
    });
  })) << ::testing::PrintToString(seen);
}

// Two starts at once may both find no running copy: the claim on the session bus lets one of
// them run and the other hand over to it.
TEST_F(ProgramTest, TwoStartsAtOnceEndWithOneWindow) {
  auto& one = start();
  auto& other = start();
  ASSERT_TRUE(poll_until([&] { return !one.running() || !other.running(); }, 60s));
  auto& ended = one.running() ? other : one;
  auto& runs = one.running() ? one : other;
  EXPECT_EQ(ended.wait_exit(), 0);
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(runs.running());
  EXPECT_EQ(log_count("--- Clipboard started ---"), 2U);
  EXPECT_EQ(run_output("xdotool search --onlyvisible --name '^Clipboard$' | wc -l"), "1\n");
}

TEST_F(ProgramTest, ShortcutSummonsAndLogsOncePerPress) {
  start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  const auto window = visible_window();
  ASSERT_TRUE(poll_until([&] { return log_count("shortcut registered") == 1; }));
  run_output("xdotool key ctrl+shift+v");
  EXPECT_TRUE(poll_until([&] { return position(window) == "480,160"; })) << position(window);
  EXPECT_TRUE(poll_until([&] { return log_count("summon hotkey pressed") == 1; }));
  // Moved by the user afterwards, the window stays where it was put on later summons.
  run_output("xdotool windowmove " + window + " 100 100");
  ASSERT_TRUE(poll_until([&] { return position(window) == "100,100"; }));
  run_output("xdotool key ctrl+shift+v");
  EXPECT_TRUE(poll_until([&] { return log_count("summon hotkey pressed") == 2; }));
  EXPECT_EQ(position(window), "100,100");
}

TEST_F(ProgramTest, ShortcutHeldByAnotherClientIsReportedAndTheProgramRunsOn) {
  bw::testing::KeyGrabber other;
  ASSERT_TRUE(other.grab(XK_v, ControlMask | ShiftMask));
  expected_errors_ = {"Shortcut 'CmdOrCtrl+Shift+V' could not be registered: "};

  auto& program = start();
  EXPECT_TRUE(poll_until([&] {
    return log_count(
               "[ERROR][Clipboard][rs] Shortcut 'CmdOrCtrl+Shift+V' could not be registered: "
               "could not register shortcut 'CmdOrCtrl+Shift+V': BadAccess") == 1;
  })) << "no report of the held shortcut";
  EXPECT_TRUE(poll_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(program.running());
  EXPECT_EQ(log_count("shortcut registered"), 0U);
}

TEST_F(ProgramTest, ClosingTheWindowEndsWithZeroAndReleasesTheInstance) {
  auto& program = start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  ASSERT_TRUE(poll_until([&] { return list_requested(); }));
  const auto window = visible_window();
  // Escape with nothing selected is the page's close control.
  run_output("xdotool windowfocus --sync " + window + " key Escape");
  EXPECT_EQ(program.wait_exit(), 0);
  {
    // The shortcut went with the program: another client may take it, whatever the lock keys.
    bw::testing::KeyGrabber other;
    ASSERT_TRUE(other.connected());
    EXPECT_EQ(other.refused_lock_variants(XK_v, ControlMask | ShiftMask),
              std::vector<std::string>{});
  }
  // A new start runs normally.
  auto& again = start();
  EXPECT_TRUE(poll_until([] { return !visible_window().empty(); }));
  EXPECT_TRUE(again.running());
}

TEST_F(ProgramTest, TheWindowCarriesItsIconAndWritesNothingIntoTheUsersFolders) {
  // The user's data and cache folders lie apart from the storage root; the webview's files
  // belong to neither of them.
  const fs::path user = root_.string() + "-xdg";
  fs::create_directories(user / "data");
  fs::create_directories(user / "cache");
  setenv("XDG_DATA_HOME", (user / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (user / "cache").c_str(), 1);
  // Mesa's shader cache belongs to the graphics driver, which every GL program shares.
  setenv("MESA_SHADER_CACHE_DIR", (user / "mesa").c_str(), 1);
  auto& program = start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  ASSERT_TRUE(poll_until([&] { return list_requested(); }));
  const auto window = visible_window();
  const auto icons = run_output("xprop -id " + window + " _NET_WM_ICON");
  for (const char* size :
       {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)", "Icon (128 x 128)"})
    EXPECT_NE(icons.find(size), std::string::npos) << size << " missing:\n" << icons.substr(0, 200);

  run_output("xdotool windowfocus --sync " + window + " key Escape");
  EXPECT_EQ(program.wait_exit(), 0);
  for (const char* folder : {"data", "cache"}) {
    for (const auto& entry : fs::recursive_directory_iterator(user / folder))
      ADD_FAILURE() << "written into the user's " << folder << " folder: " << entry.path();
  }
  fs::remove_all(user);
}

TEST_F(ProgramTest, WithoutADisplayBuildingFailsWithStatus101AfterTheLogLines) {
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  auto& program = start();
  const auto status = program.wait_exit();
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(status, 101);
  std::ifstream err(root_ / "stderr-0.txt");
  std::stringstream text;
  text << err.rdbuf();
  EXPECT_NE(text.str().find("building the application failed: "), std::string::npos) << text.str();
  EXPECT_EQ(log_lines().size(), 2U);
  EXPECT_EQ(log_count("version " + std::string(bw::infra::kProductVersion)), 1U);
}

TEST_F(ProgramTest, OnlyTheRoundedShellIsDrawnOverACompositor) {
  // A coloured root window and a compositor, so transparency shows.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  XColor colour{};
  colour.red = 0xffff;
  colour.green = 0x0000;
  colour.blue = 0xffff;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
  // xcompmgr paints the root from the pixmap that desktop setters name in _XROOTPMAP_ID.
  const Pixmap tile = XCreatePixmap(
      display, root, 8, 8, static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
  GC gc = XCreateGC(display, tile, 0, nullptr);
  XSetForeground(display, gc, colour.pixel);
  XFillRectangle(display, tile, gc, 0, 0, 8, 8);
  XFreeGC(display, gc);
  const Atom property = XInternAtom(display, "_XROOTPMAP_ID", False);
  XChangeProperty(display, root, property, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&tile), 1);
  XSetWindowBackgroundPixmap(display, root, tile);
  XClearWindow(display, root);
  XSync(display, False);
  Process compositor("/usr/bin/xcompmgr", root_ / "xcompmgr.txt");
  // A compositor owns its screen's compositing-manager selection once it has taken the screen.
  const Atom compositing = XInternAtom(
      display, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(display))).c_str(), False);
  ASSERT_TRUE(poll_until([&] { return XGetSelectionOwner(display, compositing) != None; }))
      << "the compositor never took the screen";

  start();
  ASSERT_TRUE(poll_until([] { return !visible_window().empty(); }));
  ASSERT_TRUE(poll_until([&] { return list_requested(); }));
  const auto shot = (root_ / "window.png").string();
  auto pixel = [&](int x, int y) {
    return run_output("convert " + shot + " -format '%[pixel:p{" + std::to_string(x) + "," +
                      std::to_string(y) + "}]' info:");
  };
  // The page draws after its list arrives; wait for the shell's white body to be on screen.
  EXPECT_TRUE(poll_until([&] {
    run_output("import -window root " + shot);
    return pixel(160, 240) != pixel(1000, 700) && !pixel(160, 240).empty();
  })) << "the page never drew";
  const auto background = pixel(1000, 700);
  EXPECT_EQ(background, "srgb(255,0,255)");
  // The corners outside the rounded shell let the root window show through.
  EXPECT_EQ(pixel(1, 1), background);
  EXPECT_EQ(pixel(318, 1), background);
  EXPECT_EQ(pixel(1, 478), background);
  EXPECT_EQ(pixel(318, 478), background);
  // Inside the shell it is the page.
  EXPECT_NE(pixel(160, 240), background);
  if (const char* keep = std::getenv("BW_KEEP_SCREENSHOT"))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace bw::clipboard::testing
