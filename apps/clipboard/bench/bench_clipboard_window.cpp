// Start, summon and memory figures of the Clipboard window beside a bare WebKitGTK window, on
// the current X display (run it through run.sh, which gives it a private Xvfb and D-Bus).
//
// (a) cold start: exec -> window mapped, and -> the window's first frame after the page asked
//     the daemon for its list (the list drawn); the bare window: exec -> mapped on its message;
// (b) warm summon: the window unmapped from outside, then Ctrl+Shift+V through XTest -> mapped,
//     and -> the window's next frame;
// (c) PSS of each program with its WebKit processes, after start and after the summons.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bw/client/testing/fake_daemon.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

pid_t spawn(const std::string& exe) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 250 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(20ms);
  kill(pid, SIGKILL);
  waitpid(pid, &status, WNOHANG);
}

// Proportional set size in KiB of `pid` and every process below it.
long pss_kib(pid_t pid) {
  long total = 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
  }
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) total += pss_kib(std::stoi(name));
  }
  return total;
}

struct Stats {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double pct(double p) const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0
                     : v[std::min(v.size() - 1,
                                  static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  }
};

class XWatch {
 public:
  XWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
      std::fprintf(stderr, "no X display\n");
      std::exit(1);
    }
    // A window that goes away while it is watched is not worth stopping the figures for.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    root_ = DefaultRootWindow(display_);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    int error = 0;
    XDamageQueryExtension(display_, &damage_event_, &error);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
  }
  ~XWatch() { XCloseDisplay(display_); }
  Display* display() const { return display_; }

  // Waits for the top-level window `title` of `pid` to be mapped; returns it and the time.
  std::optional<std::pair<Window, Clock::time_point>> wait_map(pid_t pid, const char* title,
                                                               Clock::duration limit = 30s) {
    return wait(
        [&](const XEvent& event) -> std::optional<Window> {
          if (event.type != MapNotify || event.xmap.override_redirect) return std::nullopt;
          if (owner(event.xmap.window) != pid) return std::nullopt;
          char* name = nullptr;
          bool match = false;
          if (XFetchName(display_, event.xmap.window, &name) != 0 && name != nullptr) {
            match = std::string(name) == title;
            XFree(name);
          }
          return match ? std::optional(event.xmap.window) : std::nullopt;
        },
        limit);
  }
  std::optional<Clock::time_point> wait_map_of(Window window, Clock::duration limit = 5s) {
    auto seen = wait(
        [&](const XEvent& event) -> std::optional<Window> {
          if (event.type == MapNotify && event.xmap.window == window) return window;
          return std::nullopt;
        },
        limit);
    return seen ? std::optional(seen->second) : std::nullopt;
  }
  std::optional<Clock::time_point> wait_unmap_of(Window window, Clock::duration limit = 5s) {
    auto seen = wait(
        [&](const XEvent& event) -> std::optional<Window> {
          if (event.type == UnmapNotify && event.xunmap.window == window) return window;
          return std::nullopt;
        },
        limit);
    return seen ? std::optional(seen->second) : std::nullopt;
  }
  // Starts tracking drawing into `window`.
  void track(Window window) {
    damage_ = XDamageCreate(display_, window, XDamageReportNonEmpty);
    XSync(display_, False);
  }
  void untrack() {
    if (damage_ != 0) XDamageDestroy(display_, damage_);
    damage_ = 0;
  }
  // Forgets drawing so far; the next wait_frame sees only what is drawn from now on.
  void reset_frames() {
    XDamageSubtract(display_, damage_, None, None);
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }
  std::optional<Clock::time_point> wait_frame(Clock::duration limit = 5s) {
    auto seen = wait(
        [&](const XEvent& event) -> std::optional<Window> {
          if (event.type == damage_event_ + XDamageNotify) {
            XDamageSubtract(display_, damage_, None, None);
            return Window{1};
          }
          return std::nullopt;
        },
        limit);
    return seen ? std::optional(seen->second) : std::nullopt;
  }

 private:
  template <class Match>
  std::optional<std::pair<Window, Clock::time_point>> wait(Match match, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    const int fd = ConnectionNumber(display_);
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const auto at = Clock::now();
        if (auto window = match(event)) return std::pair{*window, at};
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 2000};
      select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    return std::nullopt;
  }
  pid_t owner(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    pid_t pid = -1;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 1) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  Display* display_;
  Window root_;
  int damage_event_ = 0;
  Damage damage_ = 0;
  Atom pid_atom_;
};

void press_summon(Display* display) {
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  XTestFakeKeyEvent(display, control, True, 0);
  XTestFakeKeyEvent(display, shift, True, 0);
  XTestFakeKeyEvent(display, v, True, 0);
  XTestFakeKeyEvent(display, v, False, 0);
  XTestFakeKeyEvent(display, shift, False, 0);
  XTestFakeKeyEvent(display, control, False, 0);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string clipboard = argc > 1 ? argv[1] : "apps/clipboard/Clipboard";
  const std::string bare = argc > 2 ? argv[2] : "apps/clipboard/bench/bench_bare_window";
  const int cold_runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const int summons = argc > 4 ? std::atoi(argv[4]) : 100;

  const auto root = fs::temp_directory_path() / ("bw-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  setenv("BW_DATA_ROOT", root.c_str(), 1);
  bw::client::testing::FakeDaemon daemon(root / "brindlewharfd.sock");
  std::vector<bw::protocol::ClipboardEntry> entries;
  for (int i = 100; i > 0; --i)
    entries.push_back(bw::client::testing::text_entry(i, "entry number " + std::to_string(i)));
  daemon.set_entries(entries);
  auto list_requests = [&] {
    std::size_t n = 0;
    for (const auto& line : daemon.lines())
      n += line.find("\"cliphist\":\"list\"") != std::string::npos ? 1U : 0U;
    return n;
  };

  XWatch x;
  Stats bare_map;
  Stats app_map;
  Stats app_list;
  long bare_pss = 0;
  long app_pss_start = 0;
  for (int run = 0; run < cold_runs; ++run) {
    // The bare window.
    auto t0 = Clock::now();
    pid_t pid = spawn(bare);
    auto mapped = x.wait_map(pid, "Bare");
    if (mapped) bare_map.add(ms(mapped->second - t0));
    std::this_thread::sleep_for(2s);
    bare_pss = pss_kib(pid);
    stop(pid);

    // Clipboard, until its list is on screen.
    const auto lists_before = list_requests();
    t0 = Clock::now();
    pid = spawn(clipboard);
    mapped = x.wait_map(pid, "Clipboard");
    if (mapped) {
      app_map.add(ms(mapped->second - t0));
      x.track(mapped->first);
      // The first frame drawn once the list was asked for (the daemon answers at once).
      std::optional<Clock::time_point> drawn;
      const auto deadline = Clock::now() + 10s;
      while (Clock::now() < deadline) {
        auto frame = x.wait_frame(1s);
        if (frame && list_requests() > lists_before) {
          drawn = x.wait_frame(200ms).value_or(*frame);
          break;
        }
      }
      if (drawn) app_list.add(ms(*drawn - t0));
      x.untrack();
    }
    std::this_thread::sleep_for(2s);
    app_pss_start = pss_kib(pid);
    stop(pid);
    std::this_thread::sleep_for(300ms);
  }

  // Warm summons on one running program.
  pid_t pid = spawn(clipboard);
  auto mapped = x.wait_map(pid, "Clipboard");
  Stats summon_map;
  Stats summon_frame;
  long app_pss_after = 0;
  long app_pss_before = 0;
  if (mapped) {
    const Window window = mapped->first;
    std::this_thread::sleep_for(2s);
    app_pss_before = pss_kib(pid);
    x.track(window);
    for (int i = 0; i < summons; ++i) {
      XUnmapWindow(x.display(), window);
      XFlush(x.display());
      x.wait_unmap_of(window);
      std::this_thread::sleep_for(20ms);
      x.reset_frames();
      const auto t0 = Clock::now();
      press_summon(x.display());
      if (auto at = x.wait_map_of(window)) summon_map.add(ms(*at - t0));
      if (auto at = x.wait_frame()) summon_frame.add(ms(*at - t0));
    }
    x.untrack();
    std::this_thread::sleep_for(1s);
    app_pss_after = pss_kib(pid);
  }
  stop(pid);

  std::printf("cold start, %d runs (median ms)\n", cold_runs);
  std::printf("  bare window: exec -> shown on its script message   %8.1f\n", bare_map.median());
  std::printf("  Clipboard:   exec -> window shown                  %8.1f  (%.2fx bare)\n",
              app_map.median(), app_map.median() / bare_map.median());
  std::printf("  Clipboard:   exec -> list drawn                    %8.1f  (%.2fx bare)\n",
              app_list.median(), app_list.median() / bare_map.median());
  std::printf("warm summon, %zu of %d (ms)            median     p90     max\n",
              summon_map.values.size(), summons);
  std::printf("  key -> window mapped                %8.2f %8.2f %8.2f\n", summon_map.median(),
              summon_map.pct(0.9), summon_map.pct(1.0));
  std::printf("  key -> next frame                   %8.2f %8.2f %8.2f\n", summon_frame.median(),
              summon_frame.pct(0.9), summon_frame.pct(1.0));
  std::printf("memory, PSS with WebKit processes (MiB)\n");
  std::printf("  bare window after start             %8.1f\n",
              static_cast<double>(bare_pss) / 1024.0);
  std::printf("  Clipboard after start               %8.1f  (%.2fx bare)\n",
              static_cast<double>(app_pss_start) / 1024.0,
              static_cast<double>(app_pss_start) / static_cast<double>(bare_pss));
  std::printf("  Clipboard before the summons        %8.1f\n",
              static_cast<double>(app_pss_before) / 1024.0);
  std::printf("  Clipboard after %3d summons         %8.1f  (%+.1f MiB)\n", summons,
              static_cast<double>(app_pss_after) / 1024.0,
              static_cast<double>(app_pss_after - app_pss_before) / 1024.0);
  daemon.stop();
  fs::remove_all(root);
  return 0;
}
