// The whole Clipboard program under Xvfb: start-up, single instance, summon shortcut, a held
// shortcut, closing, the window's icon and the user's own folders, and what the window looks
// like over a compositor.
#include "bw/infra/version.hpp"
#include "bw/testing/key_grab.hpp"
#include "program_fixture.hpp"

// Xlib last: its macros (Status, None) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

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
  // The second start built its window before it learnt it was second; the X server drops that
  // hidden window as the process goes, and a search that meets it then fails: ask again.
  std::string windows;
  EXPECT_TRUE(poll_until([&] {
    windows = run_output("xdotool search --onlyvisible --name '^Clipboard$' | wc -l");
    return windows == "1\n";
  })) << "a second window: "
      << windows;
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
