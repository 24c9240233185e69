// Start, summon and memory figures of the Clipboard window beside a bare WebKitGTK window, on
// the current X display (run it through run.sh, which gives it a private Xvfb and D-Bus).
//
// (a) cold start, the four interleaved in every run: the bare window, exec -> viewable on its
//     message; Clipboard on the in-memory test double of the daemon (holding 100 entries),
//     exec -> viewable and -> the list drawn (the first frame after the double answered its
//     list, and the last large frame); Clipboard with the real daemon running on a history of
//     100 entries, and with no daemon running, where the lease keeper starts the real one: exec
//     -> viewable and -> the last large frame. The start goals are the real daemon's. Then the
//     same runs with openbox managing the display, where each window is reparented into a frame
//     (when openbox is on PATH), and the summon through a second start there: the first window
//     unmapped from outside, then exec of a second start -> the first window viewable again,
//     with the windows and processes the second start made on its way;
// (b) PSS of each program with its WebKit processes after start, process by process;
// (c) warm summon: the window unmapped from outside, then Ctrl+Shift+V through XTest -> mapped,
//     and -> the window's next frame; PSS before and after, and after 1,000 change events with
//     the window shown (each makes the page load its list again);
// (d) idle: CPU time and wake-ups (context switches) of each program with its WebKit processes
//     over a quiet stretch on a fresh start: the window shown and focused (while its caret
//     blinks, and once the caret rests after the blink time-out), then hidden; CPU time as the
//     scheduler counts it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bw/client/history.hpp"
#include "bw/client/runtime.hpp"
#include "bw/client/testing/fake_daemon.hpp"
#include "bw/testing/child_watch.hpp"
#include "bw/testing/proc_status.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include "bw/testing/x_clients.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Starts `exe` with `args` and its output dropped; `data_root`, when given, replaces BW_DATA_ROOT.
pid_t spawn(const std::string& exe, const fs::path& data_root = {},
            std::vector<std::string> args = {}) {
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
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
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

// A field of /proc/<pid>/smaps_rollup in KiB; 0 for a process that has gone.
long rollup_kib(pid_t pid, std::string_view field) {
  return std::max(0L, static_cast<long>(bw::testing::proc_kib(pid, "smaps_rollup", field)));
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
      // The scheduler's own count is exact; the tick-based one charges a whole tick to whichever
      // thread runs at it, which swings the idle figure between 1 and 6 % for the same work.
      std::ifstream schedstat(task.path() / "schedstat");
      if (double run_ns = 0; schedstat >> run_ns) thread.cpu_ms = run_ns / 1e6;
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

// `name` in a folder of PATH, or empty.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const auto candidate = fs::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Waits until a daemon accepts connections on `socket`.
bool wait_socket(const fs::path& socket, Clock::duration limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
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

// A history of `count` text entries for the real daemon under `root`, copied one after another
// ("entry number 1" first): the daemon runs on its test clipboard, which takes copies as lines on
// a FIFO, until its socket lists them all. Leaves BW_DATA_ROOT at `root`.
void seed_history(const fs::path& daemon_exe, const fs::path& root, int count) {
  const auto fail = [](const std::string& why) {
    std::fprintf(stderr, "cannot fill the history: %s\n", why.c_str());
    std::exit(1);
  };
  const auto clipboard = root / "seeding";
  fs::create_directories(clipboard);
  const pid_t daemon =
      spawn(daemon_exe.string(), root, {"serve", "--test-clipboard", clipboard.string()});
  if (!wait_socket(root / "brindlewharfd.sock", 10s)) fail("the daemon did not start");
  if (!fs::is_fifo(clipboard / "captures")) fail("the daemon's test clipboard has no FIFO");
  {
    // Opening the FIFO waits for the daemon's reader.
    std::ofstream captures(clipboard / "captures");
    for (int i = 1; i <= count; ++i) captures << R"({"text":"entry number )" << i << "\"}\n";
    if (!captures.flush()) fail("the daemon's test clipboard took no copies");
  }
  setenv("BW_DATA_ROOT", root.c_str(), 1);
  std::size_t listed = 0;
  {
    bw::client::Runtime runtime(1);
    for (const auto deadline = Clock::now() + 30s;;) {
      auto entries = bw::client::blocking::list(runtime, bw::client::ClipboardFilter::All, "");
      if (!entries) fail(entries.error());
      listed = entries->size();
      if (listed >= static_cast<std::size_t>(count) || Clock::now() > deadline) break;
      std::this_thread::sleep_for(50ms);
    }
  }
  stop(daemon);
  fs::remove_all(clipboard);
  if (listed != static_cast<std::size_t>(count))
    fail("the daemon lists " + std::to_string(listed) + " of " + std::to_string(count));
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

  // Waits until a window manager owns the display's manager selection (ICCCM's WM_Sn).
  bool wait_manager(Clock::duration limit) {
    const std::string name = "WM_S" + std::to_string(DefaultScreen(display_));
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
      if (XGetSelectionOwner(display_, selection) != None) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Waits for the top-level window `title` of `pid` to be viewable (mapped, and every window it
  // sits in mapped too); returns it and the time. Under a window manager the window is first
  // reparented into a frame, and its own MapNotify then goes to the frame, not to the root: each
  // window it is reparented into is watched as well, and every map or reparenting seen is a cue
  // to look for the window again.
  std::optional<std::pair<Window, Clock::time_point>> wait_map(pid_t pid, const char* title,
                                                               Clock::duration limit = 30s) {
    return wait(
        [&](const XEvent& event) -> std::optional<Window> {
          if (event.type == ReparentNotify && event.xreparent.parent != root_) {
            // Selected before looking, so a map that comes later is reported.
            XSelectInput(display_, event.xreparent.parent, SubstructureNotifyMask);
          } else if (event.type != MapNotify) {
            return std::nullopt;
          }
          return viewable(root_, pid, title, 0);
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
  // Waits until `window`, which may be reparented meanwhile, is viewable again; `each` sees every
  // event on the way.
  std::optional<Clock::time_point> wait_viewable(Window window,
                                                 const std::function<void(const XEvent&)>& each,
                                                 Clock::duration limit = 5s) {
    XSelectInput(display_, window, StructureNotifyMask);
    auto seen = wait(
        [&](const XEvent& event) -> std::optional<Window> {
          each(event);
          if (event.type == ReparentNotify && event.xreparent.window == window &&
              event.xreparent.parent != root_)
            XSelectInput(display_, event.xreparent.parent, SubstructureNotifyMask);
          if (event.type != MapNotify) return std::nullopt;
          XWindowAttributes attributes{};
          if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
              attributes.map_state != IsViewable)
            return std::nullopt;
          return window;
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
  // What `window` draws from now on, read two ways (each drawing comes as a run of rectangles,
  // the last without `more`):
  // - after_answer: the first drawing once `answered()` holds, or the one right after it when
  //   one follows within 200 ms (the page draws the list, then settles);
  // - last_large: the last drawing over at least `share` of the window, once no such drawing
  //   followed for `quiet` (small redraws such as a caret's do not count). It needs no word from
  //   the daemon, so it also serves where the real one answers.
  // It stops once `quiet` passed and, when `answered` is given, the answer was drawn.
  struct Drawing {
    std::optional<Clock::time_point> after_answer;
    std::optional<Clock::time_point> last_large;
  };
  Drawing watch_drawing(Window window, const std::function<bool()>& answered, double share,
                        Clock::duration quiet, Clock::duration limit) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    const double whole = static_cast<double>(attributes.width) * attributes.height;
    const Damage raw = XDamageCreate(display_, window, XDamageReportRawRectangles);
    XSync(display_, False);
    Drawing drawing;
    bool settled = !answered;
    double covered = 0;
    bool large = false;
    const auto deadline = Clock::now() + limit;
    const auto drawn = [&](const XEvent& event) -> std::optional<Window> {
      if (event.type != damage_event_ + XDamageNotify) return std::nullopt;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      covered += static_cast<double>(notify.area.width) * notify.area.height;
      if (notify.more) return std::nullopt;
      large = covered >= share * whole;
      covered = 0;
      return window;
    };
    for (;;) {
      const auto now = Clock::now();
      // No second drawing within 200 ms: the first one stands.
      if (!settled && drawing.after_answer && now - *drawing.after_answer >= 200ms) settled = true;
      auto until = deadline;
      if (!settled && drawing.after_answer)
        until = std::min(deadline, *drawing.after_answer + 200ms);
      else if (settled && drawing.last_large)
        until = std::min(deadline, *drawing.last_large + quiet);
      if (now >= until) break;
      auto seen = wait(drawn, until - now);
      if (!seen) continue;
      const auto at = seen->second;
      if (large) drawing.last_large = at;
      if (settled) continue;
      if (!drawing.after_answer) {
        if (answered()) drawing.after_answer = at;
      } else {
        drawing.after_answer = at;
        settled = true;
      }
    }
    XDamageDestroy(display_, raw);
    return drawing;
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
  // The viewable window `title` of `pid` at or below `window`, looked for a few levels down.
  std::optional<Window> viewable(Window window, pid_t pid, const char* title, int depth) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable || attributes.override_redirect)
        continue;
      if (owner(children[i]) == pid && name_of(children[i]) == title)
        found = children[i];
      else if (depth < 3)
        found = viewable(children[i], pid, title, depth + 1);
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  std::string name_of(Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
      text = name;
      XFree(name);
    }
    return text;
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

// Exec -> mapped, and -> the list drawn read both ways of XWatch::watch_drawing (after_answer
// only where `answered` is given: the test double counts its requests, the real one does not).
struct ColdStart {
  std::optional<double> shown;
  std::optional<double> drawn;
  std::optional<double> last_large;
};
ColdStart cold_start(XWatch& x, pid_t pid, Clock::time_point t0,
                     const std::function<bool()>& answered = {}) {
  ColdStart figures;
  auto mapped = x.wait_map(pid, "Clipboard");
  if (!mapped) return figures;
  figures.shown = ms(mapped->second - t0);
  const auto drawing = x.watch_drawing(mapped->first, answered, 0.4, 1500ms, 10s);
  if (drawing.after_answer) figures.drawn = ms(*drawing.after_answer - t0);
  if (drawing.last_large) figures.last_large = ms(*drawing.last_large - t0);
  return figures;
}

// The start figures of one kind of display, interleaved run by run.
struct StartFigures {
  Stats bare_map;
  Stats app_map;     // the test double: exec -> window shown
  Stats app_list;    // the test double: the first drawing after it answered the list
  Stats app_large;   // the test double: the last large drawing
  Stats real_map;    // the real daemon running: exec -> window shown
  Stats real_large;  // the real daemon running: the last large drawing
  Stats cold_map;    // no daemon: exec -> window shown
  Stats cold_large;  // no daemon: the last large drawing
  // Per run: Clipboard shown and its list drawn, less the bare window shown; on the test double
  // and with the real daemon running.
  Stats app_minus_bare;
  Stats list_minus_bare;
  Stats real_minus_bare;
  Stats real_list_minus_bare;
  // Per run, of the last large drawings.
  Stats cold_minus_app;
  Stats cold_minus_real;
  Stats real_minus_app;
  // CPU time (ms) from exec to 1.5 s after the list was drawn (2 s after the bare window was
  // shown): the program with its WebKit processes, and the daemon's over the same stretch.
  Stats bare_cpu;
  Stats app_cpu;
  Stats real_cpu;
  Stats real_daemon_cpu;
  Stats cold_cpu;
  Stats cold_daemon_cpu;
};

void print_ratio(const char* what, const Stats& stats, const Stats& bare, const char* goal = "") {
  std::printf("  %-70s %8.1f  (%.2fx bare, %+5.0f ms) %s\n", what, stats.median(),
              stats.median() / bare.median(), stats.median() - bare.median(), goal);
}

void print_paired(const char* what, const Stats& differences, const char* note = "") {
  std::printf("    %-68s %+8.1f  [%+.0f .. %+.0f over %zu runs] %s\n", what, differences.median(),
              differences.pct(0), differences.pct(1), differences.values.size(), note);
}

// The goals stand beside the runs on the real daemon; the rows of the test double, which
// answers from memory at once, show how much of a start is the window's own.
void print_start(const std::string& where, int runs, const StartFigures& f, bool real_daemon) {
  std::printf("%s, %d interleaved runs (median ms, exec -> viewable)\n", where.c_str(), runs);
  std::printf("  %-70s %8.1f  [%zu of %d]\n", "bare window: exec -> shown on its script message",
              f.bare_map.median(), f.bare_map.values.size(), runs);
  print_ratio("Clipboard, in-memory test double: exec -> window shown", f.app_map, f.bare_map);
  print_ratio("Clipboard, in-memory test double: exec -> list of 100 drawn", f.app_list,
              f.bare_map);
  print_ratio("  the same, read as the last large drawing", f.app_large, f.bare_map);
  print_paired("shown, (test double) - (bare window)", f.app_minus_bare);
  print_paired("list drawn, (test double) - (bare window shown)", f.list_minus_bare);
  if (!real_daemon) {
    std::printf("  no daemon executable given: no runs on the real daemon, no goals\n");
    return;
  }
  print_ratio("Clipboard, real daemon running: exec -> window shown", f.real_map, f.bare_map,
              "goal <= bare");
  print_ratio("Clipboard, real daemon running: exec -> list of 100 drawn (last large)",
              f.real_large, f.bare_map, "goal <= +200 ms");
  print_paired("shown, (real daemon running) - (bare window)", f.real_minus_bare, "goal <= 0");
  print_paired("list (last large), (real daemon running) - (bare window shown)",
               f.real_list_minus_bare, "goal <= +200 ms");
  print_ratio("Clipboard, no daemon: exec -> window shown", f.cold_map, f.bare_map);
  print_ratio("Clipboard, no daemon: exec -> list of 100 drawn (last large)", f.cold_large,
              f.bare_map);
  // Differences within each run: the load of a shared machine drifts less within a run than
  // between runs.
  print_paired("(no daemon) - (real daemon running)", f.cold_minus_real,
               "goal <= +150 ms: the daemon's start");
  print_paired("(no daemon) - (test double)", f.cold_minus_app);
  print_paired("(real daemon running) - (test double)", f.real_minus_app,
               "the real daemon's answer");
  std::printf(
      "  CPU ms to the list drawn (with WebKit; + the daemon's): bare %.0f, test double %.0f, "
      "real daemon running %.0f + %.0f, no daemon %.0f + %.0f\n",
      f.bare_cpu.median(), f.app_cpu.median(), f.real_cpu.median(), f.real_daemon_cpu.median(),
      f.cold_cpu.median(), f.cold_daemon_cpu.median());
}

struct SecondStartFigures {
  Stats summoned;  // exec -> the first window viewable again
  Stats ended;     // exec -> the second start's exit
  int status_zero = 0;
  int windows = 0;    // windows of X clients that connected during a second start
  int processes = 0;  // processes a second start started
};

// Summons of a running Clipboard through second starts: the first window unmapped from outside
// and left alone for a moment, then exec of a second start -> the first window viewable again.
SecondStartFigures second_start_summons(XWatch& x, const std::string& clipboard, int runs) {
  SecondStartFigures figures;
  const pid_t first = spawn(clipboard);
  if (auto shown = x.wait_map(first, "Clipboard")) {
    const Window window = shown->first;
    std::this_thread::sleep_for(2s);
    for (int run = 0; run < runs; ++run) {
      XUnmapWindow(x.display(), window);
      XFlush(x.display());
      x.wait_unmap_of(window);
      std::this_thread::sleep_for(300ms);
      const auto before = bw::testing::XClients::now(x.display());
      const auto t0 = Clock::now();
      const pid_t second = spawn(clipboard);
      bw::testing::ChildWatch children(second);
      const auto created = [&](const XEvent& event) {
        if (event.type == CreateNotify && before.came_later(event.xcreatewindow.window))
          ++figures.windows;
      };
      if (auto at = x.wait_viewable(window, created)) figures.summoned.add(ms(*at - t0));
      int status = -1;
      waitpid(second, &status, 0);
      figures.ended.add(ms(Clock::now() - t0));
      figures.status_zero += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
      figures.processes += static_cast<int>(children.children().size());
      // Windows made just before the end are reported late.
      x.wait_viewable(window, created, 100ms);
    }
  }
  stop(first);
  return figures;
}

void print_second_start(const std::string& where, int runs, const SecondStartFigures& f,
                        const Stats& bare) {
  std::printf("summon through a second start %s, %d runs (ms)   median      p90      max\n",
              where.c_str(), runs);
  std::printf("  %-50s %8.1f %8.1f %8.1f  goal < 120\n", "exec -> the first window viewable again",
              f.summoned.median(), f.summoned.pct(0.9), f.summoned.pct(1.0));
  std::printf("  %-50s %8.1f %8.1f %8.1f  (status 0 in %d of %zu)\n",
              "exec -> the second start ended", f.ended.median(), f.ended.pct(0.9),
              f.ended.pct(1.0), f.status_zero, f.ended.values.size());
  std::printf("  %-50s %8.1f  (the cold starts above)\n", "bare window: exec -> shown",
              bare.median());
  std::printf("  windows the second starts created: %d; processes they started: %d\n", f.windows,
              f.processes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string clipboard = argc > 1 ? argv[1] : "apps/clipboard/Clipboard";
  const std::string bare = argc > 2 ? argv[2] : "apps/clipboard/bench/bench_bare_window";
  const int cold_runs = argc > 3 ? std::atoi(argv[3]) : 5;
  const int summons = argc > 4 ? std::atoi(argv[4]) : 100;
  const char* daemon_exe = argc > 5 ? argv[5] : nullptr;
  // BENCH_START_ONLY=1: the start figures alone. BENCH_NO_WM=1: none under a window manager.
  const bool start_only = std::getenv("BENCH_START_ONLY") != nullptr;
  const std::string window_manager =
      std::getenv("BENCH_NO_WM") != nullptr ? std::string() : on_path("openbox");
  // BENCH_CHANGES=3000 shows whether growth levels off; the figures come every 500.
  // BENCH_SECOND_STARTS=50: more summons through a second start (20 by default).
  const int second_starts = std::getenv("BENCH_SECOND_STARTS") != nullptr
                                ? std::max(1, std::atoi(std::getenv("BENCH_SECOND_STARTS")))
                                : 20;
  const int changes = std::getenv("BENCH_CHANGES") != nullptr
                          ? std::max(500, std::atoi(std::getenv("BENCH_CHANGES")))
                          : 1000;

  const auto root = fs::temp_directory_path() / ("bw-bench-" + std::to_string(getpid()));
  fs::create_directories(root);

  // A second storage root where no daemon runs: the lease keeper starts the real one from
  // R/daemon, on a history of the same 100 entries.
  const auto cold_root = root / "no-daemon";
  const auto cold_daemon = cold_root / "daemon" / "brindlewharfd";
  if (daemon_exe != nullptr) {
    fs::create_directories(cold_daemon.parent_path());
    fs::permissions(cold_root, fs::perms::owner_all);
    fs::copy_file(daemon_exe, cold_daemon);
    seed_history(cold_daemon, cold_root, 100);
  }

  // The in-memory test double of the daemon, on its own storage root, answers the runs marked
  // as such and everything after the start figures.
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
  long bare_pss = 0;
  long app_pss_start = 0;
  std::string bare_parts;
  std::string app_parts;
  // One interleaved run of the four starts; the PSS figures are taken on the plain display.
  const auto start_run = [&](StartFigures& figures, bool take_pss) {
    // The bare window.
    auto t0 = Clock::now();
    pid_t pid = spawn(bare);
    std::optional<double> bare_shown;
    if (auto mapped = x.wait_map(pid, "Bare")) bare_shown = ms(mapped->second - t0);
    if (bare_shown) figures.bare_map.add(*bare_shown);
    std::this_thread::sleep_for(2s);
    figures.bare_cpu.add(usage_of(pid).cpu_ms);
    if (take_pss) {
      bare_pss = pss_kib(pid);
      bare_parts = pss_breakdown(pid);
    }
    stop(pid);
    std::this_thread::sleep_for(300ms);

    // Clipboard on the test double, until its list is on screen.
    const auto lists_before = list_requests();
    t0 = Clock::now();
    pid = spawn(clipboard);
    auto started = cold_start(x, pid, t0, [&] { return list_requests() > lists_before; });
    if (started.shown) figures.app_map.add(*started.shown);
    if (started.shown && bare_shown) figures.app_minus_bare.add(*started.shown - *bare_shown);
    if (started.drawn && bare_shown) figures.list_minus_bare.add(*started.drawn - *bare_shown);
    if (started.drawn) figures.app_list.add(*started.drawn);
    if (started.last_large) figures.app_large.add(*started.last_large);
    const auto app_large = started.last_large;
    figures.app_cpu.add(usage_of(pid).cpu_ms);
    std::this_thread::sleep_for(500ms);
    if (take_pss) {
      app_pss_start = pss_kib(pid);
      app_parts = pss_breakdown(pid);
    }
    stop(pid);
    std::this_thread::sleep_for(300ms);

    if (daemon_exe == nullptr) return;
    // Clipboard with the real daemon already running on the same history: the no-daemon start
    // less the daemon's start, and the real daemon's answer beside the test double's.
    const pid_t real = spawn(cold_daemon.string(), cold_root, {"serve"});
    if (!wait_socket(cold_root / "brindlewharfd.sock", 5s)) std::fprintf(stderr, "daemon not up\n");
    std::this_thread::sleep_for(300ms);
    const double real_before = usage_of(real).cpu_ms;
    t0 = Clock::now();
    pid = spawn(clipboard, cold_root);
    started = cold_start(x, pid, t0);
    figures.real_cpu.add(usage_of(pid).cpu_ms);
    figures.real_daemon_cpu.add(usage_of(real).cpu_ms - real_before);
    if (started.shown) figures.real_map.add(*started.shown);
    if (started.last_large) figures.real_large.add(*started.last_large);
    if (started.shown && bare_shown) figures.real_minus_bare.add(*started.shown - *bare_shown);
    if (started.last_large && bare_shown)
      figures.real_list_minus_bare.add(*started.last_large - *bare_shown);
    const auto real_large = started.last_large;
    if (real_large && app_large) figures.real_minus_app.add(*real_large - *app_large);
    stop(pid);
    stop(real);
    std::this_thread::sleep_for(300ms);

    // Clipboard with no daemon running: its lease keeper starts the real one.
    t0 = Clock::now();
    pid = spawn(clipboard, cold_root);
    started = cold_start(x, pid, t0);
    if (started.shown) figures.cold_map.add(*started.shown);
    if (started.last_large) figures.cold_large.add(*started.last_large);
    if (started.last_large && app_large)
      figures.cold_minus_app.add(*started.last_large - *app_large);
    if (started.last_large && real_large)
      figures.cold_minus_real.add(*started.last_large - *real_large);
    figures.cold_cpu.add(usage_of(pid).cpu_ms);
    if (auto running = process_of(cold_daemon))
      figures.cold_daemon_cpu.add(usage_of(*running).cpu_ms);
    stop(pid);
    // The daemon is not our child: ask it to stop and wait until it is gone, so that the next
    // run starts it afresh.
    if (auto running = process_of(cold_daemon)) {
      kill(*running, SIGTERM);
      for (int i = 0; i < 250 && process_of(cold_daemon); ++i) std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
  };

  StartFigures plain;
  for (int run = 0; run < cold_runs; ++run) start_run(plain, true);
  print_start("cold start on the bare X display", cold_runs, plain, daemon_exe != nullptr);
  // The same runs with a window manager on the display, which reparents each window into a
  // frame of its own.
  if (!window_manager.empty()) {
    const pid_t manager = spawn(window_manager, {}, {"--sm-disable"});
    if (x.wait_manager(10s)) {
      StartFigures managed;
      for (int run = 0; run < cold_runs; ++run) start_run(managed, false);
      print_start(("cold start under " + fs::path(window_manager).filename().string()).c_str(),
                  cold_runs, managed, daemon_exe != nullptr);
      std::fflush(stdout);
      print_second_start("under " + fs::path(window_manager).filename().string(), second_starts,
                         second_start_summons(x, clipboard, second_starts), managed.bare_map);
    } else {
      std::printf("the window manager did not take the display: no figures under it\n");
    }
    stop(manager);
  } else {
    std::printf("no openbox on PATH: no figures under a window manager\n");
  }
  std::fflush(stdout);
  if (start_only) {
    daemon.stop();
    fs::remove_all(root);
    return 0;
  }

  // Idle figures of the bare window, shown: its page as it is (nothing focused, nothing drawn),
  // and with a focused text field whose caret blinks as the Clipboard search field's does.
  std::pair<double, double> bare_idle{};
  std::pair<double, double> bare_caret_idle{};
  for (const bool caret : {false, true}) {
    const pid_t bare_pid =
        spawn(bare, {}, caret ? std::vector<std::string>{"caret"} : std::vector<std::string>{});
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
  std::pair<double, double> rested_idle{};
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
  }
  stop(pid);

  // Idle on a fresh start, once its start has settled: the focus leaves the window and a
  // summon gives it back, then the window is shown and focused while the search field's caret
  // blinks, again once the caret rests after its time-out, then hidden. (A window unmapped from
  // outside, as above, is not one GTK knows to be hidden.)
  pid = spawn(clipboard);
  if (auto shown = x.wait_map(pid, "Clipboard")) {
    const Window window = shown->first;
    std::this_thread::sleep_for(13s);
    // The pointer rests outside the window: rows under it would be hovered.
    XWarpPointer(x.display(), None, DefaultRootWindow(x.display()), 0, 0, 0, 0, 2, 2);
    XSetInputFocus(x.display(), DefaultRootWindow(x.display()), RevertToParent, CurrentTime);
    XFlush(x.display());
    std::this_thread::sleep_for(500ms);
    press_summon(x.display());
    std::this_thread::sleep_for(2s);
    shown_idle = idle_figures(pid, 5s, "shown and focused");
    // The caret stops blinking 10 s after the summon (GTK's default time-out).
    std::this_thread::sleep_for(4s);
    rested_idle = idle_figures(pid, 5s, "shown and focused, from 11 s on");
    XUnmapWindow(x.display(), window);
    XFlush(x.display());
    x.wait_unmap_of(window);
    std::this_thread::sleep_for(1s);
    hidden_idle = idle_figures(pid, 5s, "hidden");
    // WebKit tidies up once after a page is hidden; what stays is the steady state.
    hidden_later_idle = idle_figures(pid, 5s, "hidden, 6 s on");
  }
  stop(pid);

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
  std::printf("  Clipboard shown and focused, 11 s on %7.2f %12.1f\n", rested_idle.first,
              rested_idle.second);
  std::printf("  Clipboard hidden                    %8.2f %12.1f\n", hidden_idle.first,
              hidden_idle.second);
  std::printf("  Clipboard hidden, from 6 s on       %8.2f %12.1f\n", hidden_later_idle.first,
              hidden_later_idle.second);
  daemon.stop();
  fs::remove_all(root);
  return 0;
}
