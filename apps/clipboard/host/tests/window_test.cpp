// The host window in a real WebKitGTK webview on a real X display: page from embedded files,
// content policy, bridge, window settings, icon, drag regions, link handling, and the user's
// data and cache folders left untouched.
#include "bw/host/window.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "bw/host/web_processes.hpp"
#include "bw/infra/glib_owners.hpp"
#include "display_fixture.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

bw::host::AssetTable host_test_page();

namespace bw::host {
namespace {

using nlohmann::json;
using testing::run;
using testing::run_output;
using testing::wait_until;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's data and cache folders, named before GLib first reads them: the webview must
    // keep nothing there.
    user_dirs_ =
        std::filesystem::temp_directory_path() / ("bw-host-xdg-" + std::to_string(::getpid()));
    std::filesystem::remove_all(user_dirs_);
    std::filesystem::create_directories(user_dirs_ / "data");
    std::filesystem::create_directories(user_dirs_ / "cache");
    setenv("XDG_DATA_HOME", (user_dirs_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (user_dirs_ / "cache").c_str(), 1);
    // Mesa's shader cache belongs to the graphics driver, which every GL program shares.
    setenv("MESA_SHADER_CACHE_DIR", (user_dirs_ / "mesa").c_str(), 1);
    // The session's runtime folder: the accessibility bridge keeps its socket there, and in the
    // cache folder when the session has none.
    std::filesystem::create_directories(user_dirs_ / "runtime");
    setenv("XDG_RUNTIME_DIR", (user_dirs_ / "runtime").c_str(), 1);
    keep_session_settings_in_memory();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    queue_ = MainQueue::create();
  }
  void TearDown() override {
    for (auto& thread : threads_) thread.join();
    window_.reset();
    wait_until([] { return false; }, std::chrono::milliseconds(200));
    for (const char* folder : {"data", "cache"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(user_dirs_ / folder)) {
        ADD_FAILURE() << "written into the user's " << folder << " folder: " << entry.path();
      }
    }
    std::filesystem::remove_all(user_dirs_);
  }

  // The services that the toolkit starts on the test's private session bus (the accessibility
  // bus launcher) keep the settings they write in memory, never in the user's own.
  static void keep_session_settings_in_memory() {
    infra::GErrorPtr error;
    const infra::GObjectPtr<GDBusConnection> bus(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, infra::out(error)));
    ASSERT_TRUE(bus) << infra::error_text(error, "no session bus");
    GVariantBuilder variables;
    g_variant_builder_init(&variables, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&variables, "{ss}", "GSETTINGS_BACKEND", "memory");
    const infra::GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "UpdateActivationEnvironment", g_variant_new("(a{ss})", &variables), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, infra::out(error)));
    ASSERT_TRUE(reply) << infra::error_text(error, "refused");
  }

  static WindowConfig config() {
    WindowConfig config;
    config.title = "Host test";
    config.width = 320;
    config.height = 480;
    config.min_width = 280;
    config.min_height = 360;
    config.visible = false;
    config.decorations = false;
    config.transparent = true;
    return config;
  }

  void open(WindowConfig window_config = config()) {
    PageSource page;
    page.assets = host_test_page();
    page.content_policy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; connect-src 'self'";
    auto created =
        Window::create(nullptr, window_config, page, queue_,
                       [this](std::string_view name, std::string_view args, Reply reply) {
                         command(std::string(name), json::parse(args), std::move(reply));
                       });
    ASSERT_TRUE(created) << created.error();
    window_ = *created;
    ASSERT_TRUE(wait_until([&] { return reports_.contains("loaded"); })) << "page never loaded";
  }

  void command(const std::string& name, const json& args, Reply reply) {
    if (name == "report") {
      reports_[args.at("name").get<std::string>()] = args.at("value");
      reply("null");
    } else if (name == "echo") {
      reply(args.dump());
    } else if (name == "fail") {
      reply(bw::fail("it failed: \"quoted\" «text»"));
    } else if (name == "later") {
      threads_.emplace_back([reply, n = args.at("n").get<int>()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        reply(json{{"late", n}}.dump());
      });
    } else if (name == "drop") {
      // The reply is dropped uncalled.
    } else if (name == "emit") {
      window_->emit(args.at("event").get<std::string>(), args.at("payload").dump());
      reply("null");
    } else if (name == "emit_then_answer") {
      window_->emit("test://order", "\"event\"");
      reply("\"answer\"");
    } else {
      reply(bw::fail("Command " + name + " not found"));
    }
  }

  json run_check(const std::string& name) {
    window_->evaluate("window.checks." + name + "()", {});
    EXPECT_TRUE(wait_until([&] { return reports_.contains(name); })) << name << " never reported";
    return reports_[name];
  }

  std::string xid() const { return std::to_string(window_->native_id()); }

  std::filesystem::path user_dirs_;
  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<Window> window_;
  std::map<std::string, json> reports_;
  std::vector<std::thread> threads_;
};

TEST_F(WindowTest, BridgeAnswersEachCallOnceAndDeliversEventsInOrder) {
  open();
  const json out = run_check("bridge");
  EXPECT_EQ(out["echo"], json::parse(R"({"ok":{"a":1,"b":"x","nested":[true,null]}})"));
  EXPECT_EQ(out["noArgs"], json::parse(R"({"ok":{}})"));
  EXPECT_EQ(out["fail"], json::parse(R"({"err":"it failed: \"quoted\" «text»"})"));
  EXPECT_EQ(out["later"], json::parse(R"({"ok":{"late":7}})"));
  EXPECT_EQ(out["dropped"], json::parse(R"({"err":"drop ended without an answer"})"));
  EXPECT_EQ(out["dropsUndefined"], json::parse(R"({"ok":{}})"));
  EXPECT_EQ(out["label"], "main");
  EXPECT_EQ(out["frozen"], true);
  EXPECT_EQ(out["stillThere"], true);
  EXPECT_EQ(out["events"], json::parse(R"([["a",{"n":1}],["b",{"n":1}],["b","two"]])"));
  EXPECT_EQ(out["order"], json::parse(R"(["event","answer"])"));
}

TEST_F(WindowTest, EmbeddedPageRunsUnderTheReleasePolicy) {
  open();
  const json out = run_check("policy");
  EXPECT_EQ(out["inlineRan"], false) << "an inline script ran despite the policy";
  EXPECT_EQ(out["evalRan"], false);
  EXPECT_EQ(out["dataImage"], true);
  EXPECT_EQ(out["ownImage"], true);
  EXPECT_EQ(out["cssStatus"], 200);
  EXPECT_EQ(out["cssType"], "text/css; charset=utf-8");
  EXPECT_EQ(out["missingStatus"], 404);
  EXPECT_EQ(out["styled"], "60px");
  EXPECT_EQ(out["origin"], "bw://app");
  EXPECT_EQ(out["secure"], true);
}

TEST_F(WindowTest, StartsHiddenThenShowsFramelessTransparentWithItsSizeAndMinimum) {
  open();
  ASSERT_NE(window_->native_id(), 0UL);
  EXPECT_EQ(run_output("xdotool search --onlyvisible --name '^Host test$'"), "");
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(window_->focus());
  ASSERT_TRUE(wait_until(
      [&] { return !run_output("xdotool search --onlyvisible --name '^Host test$'").empty(); }));
  const std::string info = run_output("xwininfo -id " + xid());
  EXPECT_NE(info.find("Width: 320"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
  EXPECT_NE(info.find("Depth: 32"), std::string::npos) << "not an RGBA window:\n" << info;
  const std::string hints = run_output("xprop -id " + xid() + " WM_NORMAL_HINTS _MOTIF_WM_HINTS");
  EXPECT_NE(hints.find("minimum size: 280 by 360"), std::string::npos) << hints;
  // Motif hints: flags 2 (decorations given), decorations 0 (none).
  EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << hints;
}

// A PNG of `size` square pixels in one colour.
std::vector<std::uint8_t> square_png(int size) {
  const infra::GObjectPtr<GdkPixbuf> picture(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  gdk_pixbuf_fill(picture.get(), 0x3366ccff);
  infra::GCharPtr buffer;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(picture.get(), infra::out(buffer), &length, "png", nullptr,
                                        nullptr));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.get());
  return {bytes, bytes + length};
}

TEST_F(WindowTest, IconIsOfferedInTheSizesTaskBarsPickFrom) {
  open();
  // As large as the program's own icon: a single picture this size never reaches the X server.
  ASSERT_TRUE(window_->set_icon_png(square_png(512)));
  std::string icons;
  ASSERT_TRUE(wait_until([&] {
    icons = run_output("xprop -id " + xid() + " _NET_WM_ICON");
    return icons.find("Icon (") != std::string::npos;
  })) << icons;
  std::vector<int> sizes;
  static const std::regex icon(R"(Icon \((\d+) x (\d+)\))");
  for (auto it = std::sregex_iterator(icons.begin(), icons.end(), icon);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ((*it)[1], (*it)[2]) << "not square";
    sizes.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 96, 128}));

  const std::vector<std::uint8_t> not_png{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  const auto refused = window_->set_icon_png(not_png);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the icon could not be decoded: ")) << refused.error();
}

TEST_F(WindowTest, DragRegionMovesTheWindowButItsChildrenDoNot) {
  open();
  ASSERT_TRUE(window_->show());
  ASSERT_TRUE(wait_until(
      [&] { return !run_output("xdotool search --onlyvisible --name '^Host test$'").empty(); }));
  run("xdotool windowmove " + xid() + " 200 150");
  auto position = [&] {
    return run_output("xdotool getwindowgeometry " + xid() + " | grep Position");
  };
  ASSERT_TRUE(wait_until([&] { return position().find("200,150") != std::string::npos; }))
      << position();

  // A press on the button inside the region, then a move: the window stays.
  run("xdotool mousemove 230 180 mousedown 1 mousemove 260 200 sleep 0.2 mouseup 1");
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_NE(position().find("200,150"), std::string::npos) << position();

  // A press on the region itself, then a move: the window follows the pointer.
  run("xdotool mousemove 350 180 mousedown 1");
  wait_until([] { return false; }, std::chrono::milliseconds(200));
  run("xdotool mousemove 370 200 sleep 0.1 mousemove 410 230 sleep 0.2 mouseup 1");
  EXPECT_TRUE(wait_until([&] { return position().find("260,200") != std::string::npos; }))
      << position();
}

TEST_F(WindowTest, LeavingTheOriginIsRefusedAndWebLinksGoToTheDesktopHandler) {
  // The web engine's switches, set as the program sets them: the browser gets only what the
  // user set of them.
  const char* const switches[] = {"JSC_useDFGJIT", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  std::set<std::string> users;
  for (const char* name : switches)
    if (std::getenv(name) != nullptr) users.insert(name);
  prepare_web_processes();
  // A desktop handler for https addresses that records what it was given, and its environment.
  const auto home =
      std::filesystem::temp_directory_path() / ("bw-host-links-" + std::to_string(::getpid()));
  const auto apps = home / "share" / "applications";
  std::filesystem::create_directories(apps);
  const auto record = home / "opened.txt";
  const auto handler = home / "handler.sh";
  std::ofstream(handler) << "#!/bin/sh\nenv > '" << record.string()
                         << ".env'\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::ofstream(apps / "bw-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(apps / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=bw-test-browser.desktop\n";
  setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "share" / "applications").c_str(), 1);

  open();
  window_->evaluate("location.href = 'https://example.invalid/page?x=1'", {});
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(record); }))
      << "the desktop handler was never started";
  wait_until([&] { return std::filesystem::file_size(record) > 0; }, std::chrono::seconds(5));
  std::string opened;
  std::getline(std::ifstream(record), opened);
  EXPECT_EQ(opened, "https://example.invalid/page?x=1");
  std::set<std::string> inherited;
  std::ifstream environment(record.string() + ".env");
  for (std::string line; std::getline(environment, line);) {
    for (const char* name : switches)
      if (line.starts_with(std::string(name) + "=")) inherited.insert(name);
  }
  EXPECT_EQ(inherited, users);

  std::string href;
  window_->evaluate("location.href",
                    [&](bw::Result<std::string> value) { href = value.value_or("?"); });
  ASSERT_TRUE(wait_until([&] { return !href.empty(); }));
  EXPECT_EQ(href, "bw://app/index.html");
  std::filesystem::remove_all(home);
}

// A window's picture as the X server holds it: a hash of its pixels and its count of dark ones.
struct Picture {
  std::size_t hash = 0;
  long dark = 0;
};

// A caret seen blinking: the dark pixels of the window's picture with the caret drawn and without.
struct Blink {
  long shown = 0;
  long hidden = 0;
};

// The pictures of one window, read from the X server while the main loop goes on.
class PictureWatch {
 public:
  explicit PictureWatch(unsigned long xid) : display_(XOpenDisplay(nullptr)), xid_(xid) {}
  ~PictureWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  PictureWatch(const PictureWatch&) = delete;
  PictureWatch& operator=(const PictureWatch&) = delete;

  // Waits until the caret is seen blinking: the window's picture changes from one count of dark
  // pixels to another and back (a redraw for other reasons would not come back).
  std::optional<Blink> blink(std::chrono::milliseconds limit) {
    std::vector<long> changes;
    std::optional<Blink> seen;
    wait_until(
        [&] {
          const auto picture = next();
          if (!picture) return false;
          if (!changes.empty() && changes.back() == picture->dark) return false;
          changes.push_back(picture->dark);
          const auto n = changes.size();
          if (n < 3 || changes[n - 1] != changes[n - 3]) return false;
          seen = Blink{std::max(changes[n - 1], changes[n - 2]),
                       std::min(changes[n - 1], changes[n - 2])};
          return true;
        },
        limit);
    return seen;
  }

  // Waits until the window's picture stays the same for `quiet`, and returns it.
  std::optional<Picture> steady(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    std::optional<Picture> last;
    auto since = std::chrono::steady_clock::now();
    int samples = 0;
    const bool held = wait_until(
        [&] {
          const auto picture = next();
          if (!picture) return false;
          if (!last || last->hash != picture->hash) {
            last = picture;
            since = std::chrono::steady_clock::now();
            samples = 0;
          }
          // Enough readings that a caret blinking in step with them could not go unseen.
          return ++samples >= 10 && std::chrono::steady_clock::now() - since >= quiet;
        },
        limit);
    return held ? last : std::nullopt;
  }

 private:
  // The picture now, read at most every 20 ms.
  std::optional<Picture> next() {
    const auto now = std::chrono::steady_clock::now();
    if (display_ == nullptr || now - read_at_ < std::chrono::milliseconds(20)) return std::nullopt;
    read_at_ = now;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, xid_, &attributes) == 0) return std::nullopt;
    XImage* image = XGetImage(display_, xid_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Picture picture;
    picture.hash = std::hash<std::string_view>{}(std::string_view(
        image->data,
        static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height)));
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        picture.dark +=
            ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff) < 200 ? 1 : 0;
      }
    }
    XDestroyImage(image);
    return picture;
  }

  Display* display_;
  unsigned long xid_;
  std::chrono::steady_clock::time_point read_at_{};
};

// The desktop's caret settings for one test: a blinking caret that rests after `timeout_seconds`.
class BlinkSettings {
 public:
  BlinkSettings(int blink_ms, int timeout_seconds) : settings_(gtk_settings_get_default()) {
    g_object_set(settings_, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", blink_ms,
                 "gtk-cursor-blink-timeout", timeout_seconds, nullptr);
  }
  ~BlinkSettings() {
    for (const char* name :
         {"gtk-cursor-blink", "gtk-cursor-blink-time", "gtk-cursor-blink-timeout"})
      gtk_settings_reset_property(settings_, name);
  }
  BlinkSettings(const BlinkSettings&) = delete;
  BlinkSettings& operator=(const BlinkSettings&) = delete;

 private:
  GtkSettings* settings_;
};

class CaretTest : public WindowTest {
 protected:
  // The window shown and focused with a text field holding the page's focus; the page counts
  // the field's blurs and compositions, and the button's blurs.
  void open_with_field() {
    open();
    window_->evaluate(
        "document.getElementById('root').innerHTML ="
        "  '<input id=\"field\" style=\"font-size:40px;width:200px\">';"
        "const field = document.getElementById('field');"
        "window.counts = {fieldBlurs: 0, compositions: 0, composing: false, buttonBlurs: 0};"
        "field.addEventListener('blur', () => counts.fieldBlurs++);"
        "field.addEventListener('compositionstart', () => {"
        "  counts.compositions++; counts.composing = true; });"
        "field.addEventListener('compositionend', () => counts.composing = false);"
        "document.getElementById('child').addEventListener('blur', () => counts.buttonBlurs++);"
        "field.focus()",
        {});
    ASSERT_TRUE(window_->show());
    ASSERT_TRUE(window_->focus());
    ASSERT_TRUE(wait_until(
        [&] { return !run_output("xdotool search --onlyvisible --name '^Host test$'").empty(); }));
  }

  // What the page counted so far.
  json counts() { return json::parse(ask("JSON.stringify(window.counts)")); }

  // The page's answer to `expression`, as text ("?" when the page could not answer).
  std::string ask(const std::string& expression) {
    std::optional<std::string> answer;
    window_->evaluate(expression,
                      [&](bw::Result<std::string> value) { answer = value.value_or("?"); });
    EXPECT_TRUE(wait_until([&] { return answer.has_value(); }, std::chrono::seconds(5)))
        << expression << " never answered";
    return answer.value_or("?");
  }

  // Waits until the search field holds `text`; the text it holds last.
  std::string wait_for_field(const std::string& text) {
    std::string value;
    wait_until(
        [&] {
          value = ask("document.getElementById('field').value");
          return value == text;
        },
        std::chrono::seconds(5));
    return value;
  }
};

TEST_F(CaretTest, AnIdleCaretStopsBlinkingShownAndBlinksAgainOnInput) {
  // A time-out that leaves room to see the caret blink first (typing brings back the desktop's
  // slower blink).
  const BlinkSettings blinking(300, 3);
  open_with_field();
  PictureWatch watch(window_->native_id());
  const auto blink = watch.blink(std::chrono::seconds(10));
  ASSERT_TRUE(blink) << "the caret never blinked";

  // Past the time-out (counted from when the window took the focus) the picture stops changing
  // for far longer than a blink, and it is the one with the caret drawn. (The field's focus ring
  // may be drawn a few pixels apart after the rest: the caret's pixels tell the two apart.)
  const auto resting = watch.steady(std::chrono::milliseconds(1500), std::chrono::seconds(15));
  ASSERT_TRUE(resting) << "the caret still blinks";
  EXPECT_GT(resting->dark, (blink->shown + blink->hidden) / 2)
      << "the caret rests hidden: " << resting->dark << " dark pixels, " << blink->shown
      << " with the caret and " << blink->hidden << " without while it blinked";

  // Typing is taken by the field, and the caret blinks again.
  run("xdotool type --delay 60 ab");
  EXPECT_EQ(wait_for_field("ab"), "ab");
  EXPECT_TRUE(watch.blink(std::chrono::seconds(10)))
      << "the caret did not blink again after typing";

  // A focused button draws no caret: past the time-out it keeps its focus, untouched.
  window_->evaluate("document.getElementById('child').focus()", {});
  wait_until([] { return false; }, std::chrono::milliseconds(3000));
  EXPECT_EQ(counts()["buttonBlurs"], 0);
  EXPECT_EQ(ask("document.activeElement.id"), "child");
}

// The toolkit's own Unicode entry (Ctrl+Shift+U, then hex digits) keeps its pre-edit open in the
// field; the caret's rest waits until it is done, then comes a time-out later.
TEST_F(CaretTest, ACompositionLeftOpenPastTheTimeOutIsKeptAndTheRestComesAfterIt) {
  const BlinkSettings blinking(300, 2);
  open_with_field();
  const json before = counts();
  run("xdotool key --delay 80 ctrl+shift+u e");
  ASSERT_TRUE(wait_until([&] { return counts()["composing"] == true; }, std::chrono::seconds(5)))
      << "no composition started: " << counts().dump();

  wait_until([] { return false; }, std::chrono::seconds(4));
  const json during = counts();
  EXPECT_EQ(during["fieldBlurs"], before["fieldBlurs"])
      << "the rest moved the focus during the composition";
  EXPECT_EQ(during["composing"], true) << "the composition was ended";

  run("xdotool key --delay 80 9 space");
  EXPECT_EQ(wait_for_field("\u00e9"), "\u00e9");
  EXPECT_EQ(counts()["compositions"], 1);
  const int rested = during["fieldBlurs"].get<int>() + 1;
  EXPECT_TRUE(wait_until([&] { return counts()["fieldBlurs"] == rested; }, std::chrono::seconds(6)))
      << "the caret never rested after the composition: " << counts().dump();
  EXPECT_EQ(ask("document.activeElement.id"), "field");
}

// A listener of focus events on the accessibility bus, registered as a screen reader registers
// one.
class FocusListener {
 public:
  explicit FocusListener(std::filesystem::path record) : record_(std::move(record)) {
    infra::GErrorPtr error;
    process_.reset(g_subprocess_new(G_SUBPROCESS_FLAGS_STDIN_PIPE, infra::out(error), BW_PYTHON3,
                                    BW_FOCUS_EVENTS_SCRIPT, record_.c_str(), nullptr));
    EXPECT_TRUE(process_) << infra::error_text(error, "not started");
    EXPECT_TRUE(wait_until([&] { return lines().starts_with("ready\n"); }))
        << "the listener never registered: " << lines();
  }
  ~FocusListener() {
    if (!process_) return;
    g_subprocess_force_exit(process_.get());
    g_subprocess_wait(process_.get(), nullptr, nullptr);
  }
  FocusListener(const FocusListener&) = delete;
  FocusListener& operator=(const FocusListener&) = delete;

  std::string lines() const {
    std::ifstream in(record_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The focus events heard so far (something took the focus).
  long focus_events() const {
    const std::string text = lines();
    long count = 0;
    for (std::size_t at = text.find("focused 1 "); at != std::string::npos;
         at = text.find("focused 1 ", at + 1))
      ++count;
    return count;
  }

 private:
  std::filesystem::path record_;
  infra::GObjectPtr<GSubprocess> process_;
};

// Sets the accessibility bus launcher's screen reader switch, as a screen reader or the
// desktop's accessibility settings set it.
void set_screen_reader(bool running) {
  infra::GErrorPtr error;
  const infra::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, infra::out(error)));
  ASSERT_TRUE(bus) << infra::error_text(error, "no session bus");
  const infra::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "ScreenReaderEnabled",
                    g_variant_new_boolean(running ? TRUE : FALSE)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, infra::out(error)));
  ASSERT_TRUE(reply) << infra::error_text(error, "refused");
}

// To assistive technology each rest is a focus event: a screen reader would read the field
// again every time. While one runs, the page's focus stays where it is.
TEST_F(CaretTest, WhileAScreenReaderRunsTheFocusStaysAndOtherwiseTheRestIsAFocusEvent) {
  const BlinkSettings blinking(300, 2);
  const FocusListener listener(user_dirs_ / "focus-events.txt");
  set_screen_reader(true);
  open_with_field();
  ASSERT_TRUE(wait_until([&] { return listener.focus_events() > 0; }))
      << "the window's focus was never heard: " << listener.lines();
  // Past the time-out, counted from when the window took the focus.
  const auto still = [&](const std::string& when) {
    wait_until([] { return false; }, std::chrono::seconds(1));
    const json before = counts();
    const long events = listener.focus_events();
    wait_until([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(counts()["fieldBlurs"], before["fieldBlurs"]) << when;
    EXPECT_EQ(listener.focus_events(), events) << when << ":\n" << listener.lines();
  };
  still("with a screen reader from the start");

  // The screen reader stops: a time-out later the caret rests, and the bus hears of it.
  const json before = counts();
  const long events = listener.focus_events();
  set_screen_reader(false);
  EXPECT_TRUE(
      wait_until([&] { return counts()["fieldBlurs"] == before["fieldBlurs"].get<int>() + 1; },
                 std::chrono::seconds(6)))
      << "the caret never rested: " << counts().dump();
  EXPECT_TRUE(wait_until([&] { return listener.focus_events() > events; }, std::chrono::seconds(5)))
      << "the rest was not heard on the bus:\n"
      << listener.lines();

  // It starts again: typing wakes the caret, and it blinks on past the time-out.
  set_screen_reader(true);
  run("xdotool type --delay 60 a");
  EXPECT_EQ(wait_for_field("a"), "a");
  still("with a screen reader started later");
  EXPECT_EQ(ask("document.activeElement.id"), "field");
}

TEST_F(WindowTest, CloseFromThePageDestroysTheWindow) {
  open();
  bool closed = false;
  window_->on_closed([&] { closed = true; });
  window_->evaluate("window.__bw.window.close()", {});
  ASSERT_TRUE(wait_until([&] { return closed; }));
  EXPECT_FALSE(window_->is_open());
  EXPECT_FALSE(window_->show());
}

}  // namespace
}  // namespace bw::host
