// What a hostile client can make `brindlewharfd serve` hold, measured on the real daemon process
// on a private X display: for each case the daemon's resident memory before, at its peak and
// after, the time taken and what the client got, beside the figure measured before the daemon
// bounded it and the bound its design implies.
//
//   scripts/with-display.sh <build>/daemon/bench/bench_daemon_bounds
//
// The peak is the kernel's high-water mark (VmHWM, reset before each case through clear_refs),
// checked against RSS sampled every 2 ms.
#include <fmt/format.h>
#include <jpeglib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bw/testing/proc_status.hpp"
#include "daemon_process.hpp"
#include "line_client.hpp"
#include "test_support.hpp"
#include "xclip.hpp"

// After our own headers: Xlib defines `Status` as a macro, which is dropped once they are in.
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bw::testing::rollup_mib;
using bw::testing::rss_mib;
using bw::testing::rss_parts;
using bw::testing::status_mib;
using nlohmann::json;
namespace testing = bw::daemon::testing;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The daemon's memory over one case.
class CaseWatch {
 public:
  explicit CaseWatch(pid_t pid) : pid_(pid), before_(rss_mib(pid)) {
    // "5" resets the peak resident set to the current one (Linux 4.0 and later).
    std::ofstream clear(fmt::format("/proc/{}/clear_refs", pid));
    clear << "5";
    clear.flush();
    hwm_reset_ = clear.good();
    sampler_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        sampled_ = std::max(sampled_.load(), rss_mib(pid_));
        std::this_thread::sleep_for(2ms);
      }
    });
  }

  struct Figures {
    double before, peak, after, seconds;
  };

  // Stops watching; `after` is read once the daemon has had `settle` to hand memory back.
  // The daemon trims its heap once it has been quiet for 2 s after work.
  Figures finish(std::chrono::milliseconds settle = 3s) {
    const double seconds = seconds_since(start_);
    double peak = sampled_;
    sampler_ = {};
    peak = std::max(peak, sampled_.load());
    if (hwm_reset_) peak = std::max(peak, status_mib(pid_, "VmHWM"));
    std::this_thread::sleep_for(settle);
    return {before_, peak, rss_mib(pid_), seconds};
  }

 private:
  pid_t pid_;
  double before_;
  bool hwm_reset_ = false;
  std::atomic<double> sampled_{0};
  Clock::time_point start_ = Clock::now();
  std::jthread sampler_;
};

void print_header(double idle) {
  fmt::print("{:<46} {:>8} {:>8} {:>8} {:>8}   {}\n", "case (RSS in MiB)", "before", "peak",
             "after", "time", "before the bound | bound expected");
  fmt::print("{:<46} {:8.1f} {:>8} {:>8} {:>8}   {}\n", "idle, on the display", idle, "", "", "",
             "- | <= 10 MiB");
}

void print_row(std::string_view what, const CaseWatch::Figures& f, std::string_view before_fix,
               std::string_view bound, std::string_view outcome) {
  fmt::print("{:<46} {:8.1f} {:8.1f} {:8.1f} {:7.2f}s   {} | {}\n", what, f.before, f.peak, f.after,
             f.seconds, before_fix, bound);
  fmt::print("{:<46} {}\n", "", outcome);
}

// The answer to one request, waited for as long as the case may take.
json ask(testing::LineClient& client, const json& request,
         std::chrono::milliseconds timeout = 10s) {
  if (!client.send(request.dump() + "\n")) return json();
  auto line = client.read_line(timeout);
  return line ? json::parse(*line, nullptr, false) : json();
}

json history(std::string_view op, json extra = json::object()) {
  json j{{"op", "clipboard_history"}, {"cliphist", op}};
  j.update(extra);
  return j;
}

// Waits for the next change frame with `reason` on a subscription.
bool next_event(testing::LineClient& events, std::string_view reason,
                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string wanted = fmt::format("\"{}\"", reason);
  while (Clock::now() < deadline) {
    auto line = events.read_line(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!line) return false;
    if (line->find(wanted) != std::string::npos) return true;
  }
  return false;
}

// The newest entry of `kind`, or nothing.
std::optional<std::int64_t> newest(testing::LineClient& client, std::string_view kind) {
  const json listed =
      ask(client, history("list", {{"filter", "all"}, {"query", ""}, {"limit", 20}}));
  if (!listed.contains("entries")) return std::nullopt;
  for (const auto& e : listed["entries"]) {
    if (e.value("kind", "") == kind) return e["id"].get<std::int64_t>();
  }
  return std::nullopt;
}

// A PNG of about `bytes` that does not compress (random pixels), as a photo or screenshot of
// that size would be.
std::string noisy_png(std::size_t bytes) {
  const int side = static_cast<int>(std::sqrt(static_cast<double>(bytes) / 3.0));
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) *
                                   3);
  std::mt19937 random(1);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
  // The PNG is made by ImageMagick from raw pixels: a plain, valid file.
  testing::TempDir dir;
  const fs::path raw = dir.path() / "pixels.rgb", png = dir.path() / "noise.png";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  auto made = testing::run_process({"convert", "-size", fmt::format("{}x{}", side, side), "-depth",
                                    "8", "rgb:" + raw.string(), png.string()},
                                   {}, 60s);
  if (!made || made->exit_status != 0) return {};
  std::ifstream in(png, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real width×height JPEG written a row at a time, so that making it needs no memory of its
// size (a soft gradient: a few megabytes for 240 million pixels).
bool write_jpeg(const fs::path& file, int width, int height) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 75, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), static_cast<JSAMPLE>(y * 255 / height));
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0;
}

// One X client asking for the clipboard's picture and never reading on: for a picture over the
// server's request size the owner starts a transfer in chunks (INCR) and keeps it until the
// client deletes the property (it never does) or goes away.
class GreedyPaster {
 public:
  GreedyPaster() : d_(XOpenDisplay(nullptr)) {
    if (d_ == nullptr) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    png_ = XInternAtom(d_, "image/png", False);
  }
  ~GreedyPaster() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  GreedyPaster(const GreedyPaster&) = delete;
  GreedyPaster& operator=(const GreedyPaster&) = delete;
  bool ok() const { return d_ != nullptr; }

  // `count` requests for image/png, each into a property of its own.
  void ask_png(int count) {
    for (int i = 0; i < count; ++i) {
      XConvertSelection(d_, clipboard_, png_, property(), w_, CurrentTime);
      ++asked_;
    }
    XFlush(d_);
  }

  // One MULTIPLE request of `pairs` image/png pairs.
  void ask_multiple(int pairs) {
    std::vector<long> list;
    for (int i = 0; i < pairs; ++i) {
      list.push_back(static_cast<long>(png_));
      list.push_back(static_cast<long>(property()));
    }
    const Atom pairs_property = property();
    XChangeProperty(d_, w_, pairs_property, XInternAtom(d_, "ATOM_PAIR", False), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                    static_cast<int>(list.size()));
    XConvertSelection(d_, clipboard_, XInternAtom(d_, "MULTIPLE", False), pairs_property, w_,
                      CurrentTime);
    ++asked_;
    XFlush(d_);
  }

  // Waits for the owner's answers to everything asked; returns how many it accepted.
  int answers(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (notified_ < asked_ && Clock::now() < deadline) {
      while (XPending(d_) > 0) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type != SelectionNotify) continue;
        ++notified_;
        if (event.xselection.property != None) ++accepted_;
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return accepted_;
  }

 private:
  Atom property() { return XInternAtom(d_, fmt::format("_BW_BENCH_{}", next_++).c_str(), False); }

  Display* d_;
  Window w_ = None;
  Atom clipboard_ = None, png_ = None;
  int next_ = 0, asked_ = 0, notified_ = 0, accepted_ = 0;
};

// Lines of the daemon's logs that contain `text`.
int log_lines_with(const fs::path& root, std::string_view text) {
  int found = 0;
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(root / "logs", ec)) {
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) ++found;
    }
  }
  return found;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  testing::DaemonProcess daemon(BW_DAEMON_EXE, root, {});
  if (!daemon.ready()) {
    fmt::print(stderr, "the daemon did not start\n");
    return 1;
  }
  const pid_t pid = daemon.pid();
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "no display: run it through scripts/with-display.sh\n");
    return 1;
  }
  const fs::path socket = root / "brindlewharfd.sock";
  testing::LineClient events(socket);
  events.send("{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n");
  testing::LineClient client(socket);
  ask(client, {{"op", "ping"}});
  std::this_thread::sleep_for(1s);
  const double idle = rss_mib(pid);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  fmt::print("brindlewharfd's memory under hostile clients (Xvfb, {} cores, load average {})\n",
             std::thread::hardware_concurrency(), load);
  fmt::print("idle: {}; proportional share (Pss) {:.1f} MiB\n\n", rss_parts(pid),
             rollup_mib(pid, "Pss"));
  print_header(idle);
  int failures = 0;

  // A 1 MB text entry, copied by an X client as a user would.
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += fmt::format("line {} of a long text\n", i);
  text.resize(1u << 20);
  if (!testing::xclip_copy(text) || !next_event(events, "captured", 30s)) {
    fmt::print(stderr, "the 1 MB text was not captured\n");
    return 1;
  }
  const auto text_id = newest(client, "text");
  if (!text_id) return 1;

  // 1. 900 pipelined "get" of the 1 MB entry from a client that does not read, then reads.
  {
    CaseWatch watch(pid);
    testing::LineClient greedy(socket);
    std::string requests;
    for (int i = 0; i < 900; ++i) requests += history("get", {{"id", *text_id}}).dump() + "\n";
    greedy.send(requests);
    std::this_thread::sleep_for(3s);  // not reading: the answers pile up at the daemon
    int answers = 0;
    while (auto line = greedy.read_line(20s)) {
      if (line->size() > text.size()) ++answers;
    }
    const bool closed = greedy.closed_by_peer(1ms);
    auto f = watch.finish();
    print_row("900 pipelined 1 MB gets, client not reading", f, "906 MB",
              "idle + 64 MiB queued + the answer being written",
              fmt::format("the client got {} whole answers, then {}", answers,
                          closed ? "the daemon closed the connection"
                                 : "nothing more (connection still open)"));
    if (answers != 900 && !closed) ++failures;
  }

  // 2. copy_many naming one 1 MB entry 1,000 times, then 10,001 different ids.
  {
    CaseWatch watch(pid);
    const json answer = ask(
        client, history("copy_many", {{"ids", std::vector<std::int64_t>(1000, *text_id)}}), 300s);
    auto f = watch.finish();
    const bool ok = answer.value("cliphist", "") == "ok";
    auto pasted = testing::xclip_paste();
    print_row("copy_many: 1,000 repeated ids of a 1 MB entry", f, "2 GB, 235 s",
              "idle + a few MiB (one copy), well under 1 s",
              fmt::format("answer {}; pasted back {} bytes ({})", ok ? "ok" : answer.dump(),
                          pasted ? pasted->size() : 0,
                          pasted && *pasted == text ? "the entry" : "NOT the entry"));
    if (!ok || !pasted || *pasted != text) ++failures;
  }
  {
    std::vector<std::int64_t> ids(10'001);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i) + 1;
    CaseWatch watch(pid);
    const json answer = ask(client, history("copy_many", {{"ids", ids}}), 60s);
    auto f = watch.finish();
    const std::string message = answer.value("message", "");
    print_row("copy_many: 10,001 different ids", f, "-", "refused at once",
              fmt::format("answer: \"{}\"", message.empty() ? answer.dump() : message));
    if (!message.starts_with("too many entries to copy at once")) ++failures;
  }

  // 3. A 1 MB picture held by the daemon, asked for 1,000 times by X clients that never read on.
  const std::string png = noisy_png(1u << 20);
  if (png.empty() || !testing::xclip_copy(png, "image/png") ||
      !next_event(events, "captured", 30s)) {
    fmt::print(stderr, "the 1 MB picture was not captured (needs ImageMagick's convert)\n");
    return 1;
  }
  const auto image_id = newest(client, "image");
  if (!image_id ||
      ask(client, history("copy", {{"id", *image_id}})).value("cliphist", "") != "ok") {
    fmt::print(stderr, "the picture could not be copied back\n");
    return 1;
  }
  const auto served = testing::xclip_paste("image/png");
  if (!served) return 1;
  {
    constexpr int kClients = 8;
    CaseWatch watch(pid);
    std::vector<std::unique_ptr<GreedyPaster>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<GreedyPaster>());
    std::vector<std::jthread> askers;
    for (auto& c : clients) askers.emplace_back([&c] { c->ask_png(1000 / kClients); });
    askers.clear();
    int accepted = 0;
    for (auto& c : clients) accepted += c->answers(30s);
    auto f = watch.finish(0ms);
    clients.clear();  // the transfers end with their clients
    std::this_thread::sleep_for(3s);
    f.after = rss_mib(pid);
    print_row(
        "1,000 pastes of a 1 MB PNG from 8 X clients", f, "1 GB",
        "idle + one picture (shared by all transfers)",
        fmt::format("{} of 1,000 transfers started and held open (INCR, never read on)", accepted));
    if (accepted != 1000) ++failures;
  }
  {
    CaseWatch watch(pid);
    GreedyPaster c;
    for (int i = 0; i < 16; ++i) c.ask_multiple(100);
    const int accepted = c.answers(30s);
    auto f = watch.finish(0ms);
    const auto pasted = testing::xclip_paste("image/png");
    std::this_thread::sleep_for(3s);
    f.after = rss_mib(pid);
    print_row(
        "16 MULTIPLE requests of 100 PNG pairs each", f, "1 GB",
        "64 pairs answered per request, one picture",
        fmt::format("{} of 16 MULTIPLE requests answered; a plain paste meanwhile got {}", accepted,
                    pasted && *pasted == *served ? "the whole picture" : "SOMETHING ELSE"));
    if (accepted != 16 || !pasted || *pasted != *served) ++failures;
  }

  // 4. A 20,000×12,000 JPEG copied by an X client: refused from its header.
  {
    const fs::path jpeg = dir.path() / "huge.jpg";
    if (!write_jpeg(jpeg, 20'000, 12'000)) return 1;
    std::ifstream in(jpeg, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string refusal = "the picture is too large: 20000\u00d712000 pixels";
    CaseWatch watch(pid);
    const bool copied = testing::xclip_copy(bytes, "image/jpeg").has_value();
    bool logged = false;
    const auto deadline = Clock::now() + 60s;
    while (copied && !logged && Clock::now() < deadline) {
      logged = log_lines_with(root, refusal) > 0;
      if (!logged) std::this_thread::sleep_for(20ms);
    }
    auto f = watch.finish();
    print_row(fmt::format("a 20,000x12,000 JPEG ({:.1f} MB) copied by xclip",
                          static_cast<double>(bytes.size()) / 1e6),
              f, "723 MB", "idle + a few times the file's bytes, never decoded",
              logged ? fmt::format("logged: \"{}\"", refusal) : "NO refusal in the log");
    if (!logged) ++failures;
  }

  // 5. After the burst.
  std::this_thread::sleep_for(3s);
  fmt::print("\nafter the burst: {}; Pss {:.1f} MiB (idle was {:.1f} MiB)\n", rss_parts(pid),
             rollup_mib(pid, "Pss"), idle);
  daemon.signal(SIGTERM);
  daemon.wait(20s);
  return failures == 0 ? 0 : 1;
}
