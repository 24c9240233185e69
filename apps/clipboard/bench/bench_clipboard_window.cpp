// Start, summon and memory figures of the Clipboard window beside a bare WebKitGTK window, on
// the current X display (run it through run.sh, which gives it a private Xvfb and D-Bus).
//
// (a) cold start, the three interleaved in every run: the bare window, exec -> mapped on its
//     message; Clipboard with a daemon running (a fake one holding 100 entries), exec -> mapped
//     and -> the window's first frame after the daemon answered its list (the list drawn);
//     Clipboard with no daemon running, where the lease keeper starts the real one on a history
//     of 100 entries, the same two figures;
// (b) PSS of each program with its WebKit processes after start, process by process;
// (c) warm summon: the window unmapped from outside, then Ctrl+Shift+V through XTest -> mapped,
//     and -> the window's next frame; PSS before and after, and after 1,000 change events with
//     the window shown (each makes the page load its list again);
// (d) idle: CPU time and wake-ups (context switches) of each program with its WebKit processes
//     over a quiet stretch, the window shown and focused, then hidden.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bw/client/testing/fake_daemon.hpp"
#include "bw/daemon/store.hpp"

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

// Starts `exe` with its output dropped; `data_root`, when given, replaces BW_DATA_ROOT; `arg`,
// when given, is its one argument.
pid_t spawn(const std::string& exe, const fs::path& data_root = {}, const char* arg = nullptr) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!data_root.empty() && std::string_view(*e).starts_with("BW_DATA_ROOT=")) continue;
    env_text.emplace_back(*e);
  }
  if (!data_root.empty()) env_text.push_back("BW_DATA_ROOT=" + data_root.string());
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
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

// `pid` and every process below it.
std::vector<pid_t> tree_of(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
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
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> tree{pid};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [child, parent] : parents)
      if (parent == tree[i]) tree.push_back(child);
  }
  return tree;
}

std::string comm_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// A field of /proc/<pid>/smaps_rollup in KiB.
long rollup_kib(pid_t pid, std::string_view field) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Proportional set size in KiB of `pid` and every process below it.
long pss_kib(pid_t pid) {
  long total = 0;
  for (pid_t p : tree_of(pid)) total += rollup_kib(p, "Pss");
  return total;
}

// Anonymous memory in KiB of `pid` and every process below it: what a page or program that holds
// on to things grows by. The file-backed part of PSS moves with every other WebKit program on
// the machine that shares the same libraries.
long anon_kib(pid_t pid) {
  long total = 0;
  for (pid_t p : tree_of(pid)) total += rollup_kib(p, "Pss_Anon");
  return total;
}

// One line per process of the tree: its name, PSS, and the anonymous and file-backed parts.
std::string pss_breakdown(pid_t pid) {
  std::string out;
  for (pid_t p : tree_of(pid)) {
    char line[160];
    std::snprintf(line, sizeof line, "    %-22s PSS %7.1f  (anon %7.1f, file %7.1f, shmem %6.1f)\n",
                  comm_of(p).c_str(), static_cast<double>(rollup_kib(p, "Pss")) / 1024.0,
                  static_cast<double>(rollup_kib(p, "Pss_Anon")) / 1024.0,
                  static_cast<double>(rollup_kib(p, "Pss_File")) / 1024.0,
                  static_cast<double>(rollup_kib(p, "Pss_Shmem")) / 1024.0);
    out += line;
  }
  return out;
}

// CPU time (ms) and context switches (voluntary and not: each is a wake-up or a preemption) of
// every thread of `pid` and the processes below it.
struct Usage {
  double cpu_ms = 0;
  long switches = 0;
};
Usage usage_of(pid_t pid, std::map<std::string, Usage>* threads = nullptr) {
  Usage usage;
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (pid_t p : tree_of(pid)) {
    const fs::path tasks = "/proc/" + std::to_string(p) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "stat");
      std::string text;
      std::getline(stat, text);
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string field;
      for (int i = 3; i <= 13; ++i) rest >> field;  // state .. cmajflt
      long utime = 0;
      long stime = 0;
      rest >> utime >> stime;
      Usage thread;
      thread.cpu_ms = static_cast<double>(utime + stime) * tick_ms;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") ||
            line.starts_with("nonvoluntary_ctxt_switches:"))
          thread.switches += std::stol(line.substr(line.find(':') + 1));
      }
      usage.cpu_ms += thread.cpu_ms;
      usage.switches += thread.switches;
      if (threads != nullptr) {
        const std::string name = text.substr(text.find('(') + 1, close - text.find('(') - 1);
        (*threads)[comm_of(p) + "/" + name + "/" + task.path().filename().string()] = thread;
      }
    }
  }
  return usage;
}

// CPU (% of one core) and wake-ups per second of the tree of `pid` over `span`. Threads that
// end meanwhile take their counts with them, so the figures are of the threads that stay.
std::pair<double, double> idle_figures(pid_t pid, std::chrono::seconds span, const char* what) {
  if (std::getenv("BENCH_DEBUG") != nullptr) std::fprintf(stderr, "idle: %s\n", what);
  std::map<std::string, Usage> before;
  (void)usage_of(pid, &before);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  std::map<std::string, Usage> threads;
  (void)usage_of(pid, &threads);
  Usage after;
  Usage start;
  for (const auto& [id, use] : threads) {
    auto it = before.find(id);
    if (it == before.end()) continue;
    after.cpu_ms += use.cpu_ms;
    after.switches += use.switches;
    start.cpu_ms += it->second.cpu_ms;
    start.switches += it->second.switches;
    if (std::getenv("BENCH_DEBUG") != nullptr && use.switches - it->second.switches > 5)
      std::fprintf(stderr, "  %s: %.0f ms, %ld switches\n", id.c_str(),
                   use.cpu_ms - it->second.cpu_ms, use.switches - it->second.switches);
  }
  const auto& before_total = start;
  const double wall_ms = ms(Clock::now() - t0);
  return {100.0 * (after.cpu_ms - before_total.cpu_ms) / wall_ms,
          static_cast<double>(after.switches - before_total.switches) * 1000.0 / wall_ms};
}

// The running daemon started from `exe`, if any.
std::optional<pid_t> process_of(const fs::path& exe) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == exe) return std::stoi(name);
  }
  return std::nullopt;
}

// A history of `count` text entries for the real daemon, as if copied one after another.
void seed_history(const fs::path& root, int count) {
  bw::daemon::StoreConfig config;
  config.database = root / "Clipboard" / "history.sqlite3";
  config.images_dir = root / "Clipboard" / "images";
  auto store = bw::daemon::Store::open(config);
  if (!store) {
    std::fprintf(stderr, "cannot fill the history: %s\n", store.error().c_str());
    std::exit(1);
  }
  for (int i = 1; i <= count; ++i) {
    bw::daemon::NewEntry entry;
    entry.text = "entry number " + std::to_string(i);
    if (!(*store)->add(entry, 1'700'000'000 + i)) std::exit(1);
  }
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
  // The last time within `limit` that drawing covered at least `share` of `window`, once no
  // such drawing followed for `quiet` (small redraws such as a caret's do not count).
  std::optional<Clock::time_point> last_large_frame(Window window, double share,
                                                    Clock::duration quiet, Clock::duration limit) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    const double whole = static_cast<double>(attributes.width) * attributes.height;
    const Damage raw = XDamageCreate(display_, window, XDamageReportRawRectangles);
    XSync(display_, False);
    std::optional<Clock::time_point> last;
    double covered = 0;
    const auto deadline = Clock::now() + limit;
    const auto large = [&](const XEvent& event) -> std::optional<Window> {
      if (event.type != damage_event_ + XDamageNotify) return std::nullopt;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      // One drawing comes as a run of rectangles, the last without `more`.
      covered += static_cast<double>(notify.area.width) * notify.area.height;
      if (notify.more) return std::nullopt;
      const bool is_large = covered >= share * whole;
      covered = 0;
      return is_large ? std::optional(window) : std::nullopt;
    };
    while (Clock::now() < deadline) {
      auto seen = wait(large, last ? quiet : deadline - Clock::now());
      if (!seen) {
        if (last) break;
        continue;
      }
      last = seen->second;
    }
    XDamageDestroy(display_, raw);
    return last;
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

// Exec -> mapped and -> the list drawn: the first frame after `answered` turns true, and the
// frame right after it when one follows at once (the page draws the list, then settles).
struct ColdStart {
  std::optional<double> shown;
  std::optional<double> drawn;
};
template <class Answered>
ColdStart cold_start(XWatch& x, pid_t pid, Clock::time_point t0, Answered answered) {
  ColdStart figures;
  auto mapped = x.wait_map(pid, "Clipboard");
  if (!mapped) return figures;
  figures.shown = ms(mapped->second - t0);
  x.track(mapped->first);
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    auto frame = x.wait_frame(1s);
    if (frame && answered()) {
      figures.drawn = ms(x.wait_frame(200ms).value_or(*frame) - t0);
      break;
    }
  }
  x.untrack();
  return figures;
}

void print_ratio(const char* what, const Stats& stats, const Stats& bare) {
  std::printf("  %-52s %8.1f  (%.2fx bare, %+.0f ms)\n", what, stats.median(),
              stats.median() / bare.median(), stats.median() - bare.median());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string clipboard = argc > 1 ? argv[1] : "apps/clipboard/Clipboard";
  const std::string bare = argc > 2 ? argv[2] : "apps/clipboard/bench/bench_bare_window";
  const int cold_runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const int summons = argc > 4 ? std::atoi(argv[4]) : 100;
  const char* daemon_exe = argc > 5 ? argv[5] : nullptr;
  // BENCH_CHANGES=3000 shows whether growth levels off; the figures come every 500.
  const int changes = std::getenv("BENCH_CHANGES") != nullptr
                          ? std::max(500, std::atoi(std::getenv("BENCH_CHANGES")))
                          : 1000;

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

  // A second storage root where no daemon runs: the lease keeper starts the real one from
  // R/daemon, on a history of the same 100 entries.
  const auto cold_root = root / "no-daemon";
  const auto cold_daemon = cold_root / "daemon" / "brindlewharfd";
  if (daemon_exe != nullptr) {
    fs::create_directories(cold_daemon.parent_path());
    fs::permissions(cold_root, fs::perms::owner_all);
    fs::copy_file(daemon_exe, cold_daemon);
    seed_history(cold_root, 100);
  }

  XWatch x;
  Stats bare_map;
  Stats app_map;
  Stats app_list;
  Stats cold_map;
  Stats cold_list;
  long bare_pss = 0;
  long app_pss_start = 0;
  std::string bare_parts;
  std::string app_parts;
  for (int run = 0; run < cold_runs; ++run) {
    // The bare window.
    auto t0 = Clock::now();
    pid_t pid = spawn(bare);
    if (auto mapped = x.wait_map(pid, "Bare")) bare_map.add(ms(mapped->second - t0));
    std::this_thread::sleep_for(2s);
    bare_pss = pss_kib(pid);
    bare_parts = pss_breakdown(pid);
    stop(pid);
    std::this_thread::sleep_for(300ms);

    // Clipboard with its daemon running, until its list is on screen.
    const auto lists_before = list_requests();
    t0 = Clock::now();
    pid = spawn(clipboard);
    auto figures = cold_start(x, pid, t0, [&] { return list_requests() > lists_before; });
    if (figures.shown) app_map.add(*figures.shown);
    if (figures.drawn) app_list.add(*figures.drawn);
    std::this_thread::sleep_for(2s);
    app_pss_start = pss_kib(pid);
    app_parts = pss_breakdown(pid);
    stop(pid);
    std::this_thread::sleep_for(300ms);

    if (daemon_exe == nullptr) continue;
    // Clipboard with no daemon running: its lease keeper starts the real one.
    t0 = Clock::now();
    pid = spawn(clipboard, cold_root);
    figures = {};
    if (auto mapped = x.wait_map(pid, "Clipboard")) {
      figures.shown = ms(mapped->second - t0);
      // The list drawn: the last drawing over much of the window (the first one is the page
      // without its list), once only a caret's blinking follows.
      if (auto last = x.last_large_frame(mapped->first, 0.4, 1500ms, 10s))
        figures.drawn = ms(*last - t0);
    }
    if (figures.shown) cold_map.add(*figures.shown);
    if (figures.drawn) cold_list.add(*figures.drawn);
    stop(pid);
    // The daemon is not our child: ask it to stop and wait until it is gone, so that the next
    // run starts it afresh.
    if (auto running = process_of(cold_daemon)) {
      kill(*running, SIGTERM);
      for (int i = 0; i < 250 && process_of(cold_daemon); ++i) std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
  }

  // Idle figures of the bare window, shown: its page as it is (nothing focused, nothing drawn),
  // and with a focused text field whose caret blinks as the Clipboard search field's does.
  std::pair<double, double> bare_idle{};
  std::pair<double, double> bare_caret_idle{};
  for (const bool caret : {false, true}) {
    const pid_t bare_pid = spawn(bare, {}, caret ? "caret" : nullptr);
    if (auto shown = x.wait_map(bare_pid, "Bare")) {
      if (caret) XSetInputFocus(x.display(), shown->first, RevertToParent, CurrentTime);
      XFlush(x.display());
      std::this_thread::sleep_for(2s);
      (caret ? bare_caret_idle : bare_idle) =
          idle_figures(bare_pid, 5s, caret ? "bare window, focused text field" : "bare window");
    }
    stop(bare_pid);
  }

  // Warm summons, change events and idle on one running program.
  pid_t pid = spawn(clipboard);
  auto mapped = x.wait_map(pid, "Clipboard");
  Stats summon_map;
  Stats summon_frame;
  long app_pss_after = 0;
  long app_pss_before = 0;
  long app_anon_after = 0;
  std::vector<long> app_anon_changes;
  std::vector<long> app_pss_changes;
  std::vector<std::string> app_parts_changes;
  std::size_t change_lists = 0;
  std::pair<double, double> shown_idle{};
  std::pair<double, double> hidden_idle{};
  std::pair<double, double> hidden_later_idle{};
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
    app_anon_after = anon_kib(pid);

    // Each change makes the page ask for its list again. Figures every 500: a page that holds on
    // to what it loaded grows in each, one whose collector has not run yet only in the first.
    const auto lists_before = list_requests();
    for (int done = 0; done < changes; done += 500) {
      for (int i = 0; i < 500; ++i) {
        daemon.notify_changed("captured");
        std::this_thread::sleep_for(5ms);
      }
      std::this_thread::sleep_for(2s);
      app_pss_changes.push_back(pss_kib(pid));
      app_anon_changes.push_back(anon_kib(pid));
      app_parts_changes.push_back(pss_breakdown(pid));
    }
    change_lists = list_requests() - lists_before;

    // Shown and focused after a summon, then hidden.
    press_summon(x.display());
    std::this_thread::sleep_for(2s);
    shown_idle = idle_figures(pid, 5s, "shown and focused");
    XUnmapWindow(x.display(), window);
    XFlush(x.display());
    x.wait_unmap_of(window);
    std::this_thread::sleep_for(1s);
    hidden_idle = idle_figures(pid, 5s, "hidden");
    // WebKit tidies up once after a page is hidden; what stays is the steady state.
    hidden_later_idle = idle_figures(pid, 5s, "hidden, 6 s on");
  }
  stop(pid);

  std::printf("cold start, %d interleaved runs (median ms)\n", cold_runs);
  std::printf("  %-52s %8.1f\n", "bare window: exec -> shown on its script message",
              bare_map.median());
  print_ratio("Clipboard, daemon running: exec -> window shown", app_map, bare_map);
  print_ratio("Clipboard, daemon running: exec -> list of 100 drawn", app_list, bare_map);
  if (daemon_exe != nullptr) {
    print_ratio("Clipboard, no daemon: exec -> window shown", cold_map, bare_map);
    print_ratio("Clipboard, no daemon: exec -> list of 100 drawn", cold_list, bare_map);
    std::printf("  %-52s %+8.1f\n", "  (no daemon) - (daemon running), list drawn",
                cold_list.median() - app_list.median());
  }
  std::printf("warm summon, %zu of %d (ms)            median     p90     max\n",
              summon_map.values.size(), summons);
  std::printf("  key -> window mapped                %8.2f %8.2f %8.2f\n", summon_map.median(),
              summon_map.pct(0.9), summon_map.pct(1.0));
  std::printf("  key -> next frame                   %8.2f %8.2f %8.2f\n", summon_frame.median(),
              summon_frame.pct(0.9), summon_frame.pct(1.0));
  std::printf("memory, PSS with WebKit processes (MiB)\n");
  std::printf("  bare window after start             %8.1f\n%s",
              static_cast<double>(bare_pss) / 1024.0, bare_parts.c_str());
  std::printf("  Clipboard after start               %8.1f  (%.2fx bare)\n%s",
              static_cast<double>(app_pss_start) / 1024.0,
              static_cast<double>(app_pss_start) / static_cast<double>(bare_pss),
              app_parts.c_str());
  std::printf("  Clipboard before the summons        %8.1f\n",
              static_cast<double>(app_pss_before) / 1024.0);
  std::printf("  Clipboard after %3d summons         %8.1f  (%+.1f MiB), anonymous %.1f\n", summons,
              static_cast<double>(app_pss_after) / 1024.0,
              static_cast<double>(app_pss_after - app_pss_before) / 1024.0,
              static_cast<double>(app_anon_after) / 1024.0);
  for (std::size_t half = 0; half < app_pss_changes.size(); ++half) {
    std::printf("  Clipboard after %4d change events   %8.1f  (%+.1f MiB; anonymous %+.1f MiB)\n%s",
                static_cast<int>(half + 1) * 500,
                static_cast<double>(app_pss_changes[half]) / 1024.0,
                static_cast<double>(app_pss_changes[half] - app_pss_after) / 1024.0,
                static_cast<double>(app_anon_changes[half] - app_anon_after) / 1024.0,
                app_parts_changes[half].c_str());
  }
  std::printf("    (the page asked for its list %zu times)\n", change_lists);
  std::printf("idle over 5 s, with WebKit processes    CPU %% of a core   wake-ups/s\n");
  std::printf("  bare window shown                   %8.2f %12.1f\n", bare_idle.first,
              bare_idle.second);
  std::printf("  bare window, focused text field     %8.2f %12.1f\n", bare_caret_idle.first,
              bare_caret_idle.second);
  std::printf("  Clipboard shown and focused         %8.2f %12.1f\n", shown_idle.first,
              shown_idle.second);
  std::printf("  Clipboard hidden                    %8.2f %12.1f\n", hidden_idle.first,
              hidden_idle.second);
  std::printf("  Clipboard hidden, from 6 s on       %8.2f %12.1f\n", hidden_later_idle.first,
              hidden_later_idle.second);
  daemon.stop();
  fs::remove_all(root);
  return 0;
}
