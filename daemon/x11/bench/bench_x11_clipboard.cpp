// Prints how fast the X11 port captures copies and serves pastes, against real xclip processes
// and an in-process owner. Needs a display (scripts/with-display.sh runs it on a private Xvfb).
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bw/daemon/x11_clipboard_port.hpp"
#include "test_owner.hpp"
#include "xclip.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bw::daemon::Capture;
using bw::daemon::ClipText;

// When each text arrived at on_capture.
class Arrivals {
 public:
  void add(const Capture& c) {
    const auto now = Clock::now();
    const auto* t = std::get_if<ClipText>(&c.content);
    const std::lock_guard lock(mutex_);
    if (t != nullptr) seen_.emplace(t->text, now);
    ++count_;
    cv_.notify_all();
  }
  std::optional<Clock::time_point> wait_for(const std::string& text,
                                            std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return seen_.contains(text); })) return std::nullopt;
    return seen_[text];
  }
  // Waits until no capture has come for `quiet`, or all of `texts` are there.
  std::size_t settle(const std::vector<std::string>& texts, std::chrono::milliseconds quiet) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const std::size_t before = count_;
      const bool all =
          std::all_of(texts.begin(), texts.end(), [&](const auto& t) { return seen_.contains(t); });
      if (all || !cv_.wait_for(lock, quiet, [&] { return count_ != before; })) break;
    }
    return static_cast<std::size_t>(std::count_if(
        texts.begin(), texts.end(), [&](const auto& t) { return seen_.contains(t); }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Clock::time_point> seen_;
  std::size_t count_ = 0;
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print_figures(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-58s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  std::printf("%-58s n=%-4zu median %7.3f ms  p90 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", what,
              values.size(), at(0.5), at(0.9), at(0.99), values.back());
}

void reap_children() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

int main() {
  Arrivals arrivals;
  std::atomic<int> replaced{0};
  bw::daemon::X11PortOptions options;
  options.common.log = [&replaced](std::string_view level, std::string_view message) {
    if (message.starts_with("a copy was replaced")) ++replaced;
    if (level == "error")
      std::fprintf(stderr, "port %.*s: %.*s\n", static_cast<int>(level.size()), level.data(),
                   static_cast<int>(message.size()), message.data());
  };
  auto made = bw::daemon::make_x11_clipboard_port(options);
  if (!made) {
    std::fprintf(stderr, "%s (run it through scripts/with-display.sh)\n", made.error().c_str());
    return 1;
  }
  auto port = std::move(*made);
  if (auto started = port->start({[&](Capture c) { arrivals.add(c); }, [] {}}); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("X11 clipboard port figures (Xvfb, %u cores, load average %s)\n\n",
              std::thread::hardware_concurrency(), load.c_str());

  // 1. Capture latency from the moment an owner asks for the clipboard to on_capture.
  {
    std::vector<double> latency;
    for (int i = 0; i < 200; ++i) {
      const std::string text = "in-process copy " + std::to_string(i);
      bw::daemon::testing::TestOwner::Options o;
      o.targets = {{"UTF8_STRING", "UTF8_STRING", text}};
      auto owner = bw::daemon::testing::TestOwner::start(o);
      if (!owner) continue;
      if (auto at = arrivals.wait_for(text, 5s)) latency.push_back(ms(*at - (*owner)->owned_at()));
    }
    print_figures("capture: owner takes clipboard -> on_capture", latency);
  }

  // 2. The same from starting xclip, its own start-up included.
  {
    std::vector<double> latency;
    std::vector<double> xclip_alone;
    for (int i = 0; i < 50; ++i) {
      const std::string text = "xclip copy " + std::to_string(i);
      const auto t0 = Clock::now();
      auto child =
          bw::daemon::testing::start_process({"xclip", "-selection", "clipboard", "-i"}, text);
      if (!child) continue;
      if (auto at = arrivals.wait_for(text, 5s)) latency.push_back(ms(*at - t0));
      child->stop();
      const auto t1 = Clock::now();
      auto alone =
          bw::daemon::testing::run_process({"xclip", "-selection", "clipboard", "-o"}, {}, 5s);
      if (alone && alone->exit_status == 0) xclip_alone.push_back(ms(Clock::now() - t1));
    }
    print_figures("capture: xclip started -> on_capture (xclip start incl.)", latency);
    print_figures("reference: one `xclip -o` run (start-up and paste)", xclip_alone);
  }

  // 3. Completeness: 200 distinct copies started 5 ms apart.
  {
    std::vector<std::string> texts;
    std::vector<bw::daemon::testing::ChildProcess> children;
    const auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i) {
      texts.push_back("burst copy " + std::to_string(i) + " of 200");
      auto child = bw::daemon::testing::start_process({"xclip", "-selection", "clipboard", "-i"},
                                                      texts.back());
      if (child) children.push_back(std::move(*child));
      std::this_thread::sleep_until(t0 + (i + 1) * 5ms);
      reap_children();
    }
    const double spread = ms(Clock::now() - t0);
    const std::size_t captured = arrivals.settle(texts, 3s);
    std::printf(
        "%-58s %zu of 200 captured (copies started over %.0f ms; %d replaced by the next\n"
        "%-58s before the port saw them, their xclip already gone)\n",
        "completeness: 200 xclip copies 5 ms apart", captured, spread, replaced.load(), "");
    children.clear();
  }

  // 4. Copy back: offer() until `xclip -o` has printed the entry, xclip's start-up included.
  {
    std::vector<double> copy_back;
    int wrong = 0;
    for (int i = 0; i < 50; ++i) {
      const std::string text = "offered entry " + std::to_string(i);
      const auto t0 = Clock::now();
      if (!port->offer(bw::daemon::OfferText{text})) continue;
      auto pasted =
          bw::daemon::testing::run_process({"xclip", "-selection", "clipboard", "-o"}, {}, 5s);
      if (pasted && pasted->out == text) {
        copy_back.push_back(ms(Clock::now() - t0));
      } else {
        ++wrong;
      }
    }
    print_figures("copy back: offer() -> `xclip -o` printed the entry", copy_back);
    if (wrong != 0) std::printf("  %d pastes returned something else\n", wrong);
  }

  // 5. Large values both ways (INCR).
  {
    std::string big;
    for (int line = 0; big.size() < (10u << 20); ++line)
      big += "line " + std::to_string(line) + " of ten megabytes\n";
    big.resize(10u << 20);
    std::vector<double> in;
    std::vector<double> out;
    for (int i = 0; i < 3; ++i) {
      big.replace(0, 1, std::to_string(i));
      const auto t0 = Clock::now();
      auto child =
          bw::daemon::testing::start_process({"xclip", "-selection", "clipboard", "-i"}, big);
      if (!child) continue;
      if (auto at = arrivals.wait_for(big, 30s)) in.push_back(ms(*at - t0));
      child->stop();
      const auto t1 = Clock::now();
      if (!port->offer(bw::daemon::OfferText{big})) continue;
      auto pasted =
          bw::daemon::testing::run_process({"xclip", "-selection", "clipboard", "-o"}, {}, 30s);
      if (pasted && pasted->out == big) out.push_back(ms(Clock::now() - t1));
    }
    print_figures("10 MiB text: xclip -i -> on_capture (INCR)", in);
    print_figures("10 MiB text: offer() -> `xclip -o` done (INCR)", out);
  }
  reap_children();
  return 0;
}
