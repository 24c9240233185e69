// What a user sees on X11 with the daemon running, measured from outside as a user would:
//   - capture: from a program (xclip) taking the clipboard to the daemon's "clipboard_changed"
//     frame on a subscription, the moment being seen by a watcher of our own (XFixes);
//   - paste: from starting `bwclip paste ID` to a focused window having read the entry on the
//     paste key the daemon typed;
//   - copy back: from starting `bwclip copy ID` to `xclip -o` having printed the entry, both
//     programs' start-up included, beside `xclip -o` alone.
// Needs a display: scripts/with-display.sh <build>/tools/bwclip/bench/bench_bwclip_x11
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bw/protocol/codec.hpp"
#include "daemon_process.hpp"
#include "line_client.hpp"
#include "paste_target.hpp"
#include "test_support.hpp"
#include "xclip.hpp"

// After our own headers: Xlib defines `Status` as a macro, which is dropped once they are in.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace proto = bw::protocol;
namespace testing = bw::daemon::testing;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print_figures(const char* what, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%-52s no samples\n", what);
    return;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  std::printf("%-52s n=%-3zu median %7.2f ms  p90 %7.2f ms  max %7.2f ms\n", what, values.size(),
              at(0.5), at(0.9), values.back());
}

// Sees every change of the CLIPBOARD's owner, on a connection of its own.
class OwnerWatcher {
 public:
  OwnerWatcher() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &event_base_, &error_base)) return;
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard_,
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(display_, False);
    ready_ = true;
  }
  ~OwnerWatcher() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return ready_; }

  // When the next owner took the clipboard (as this process learnt it), or nothing.
  std::optional<Clock::time_point> next_change(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == event_base_ + XFixesSelectionNotify) return Clock::now();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  Display* display_ = nullptr;
  int event_base_ = 0;
  Atom clipboard_ = None;
  bool ready_ = false;
};

// The next "clipboard_changed" frame with the reason "captured".
std::optional<Clock::time_point> next_capture(testing::LineClient& events,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = events.read_line(left);
    if (!line) return std::nullopt;
    if (line->find("\"captured\"") != std::string::npos) return Clock::now();
  }
}

}  // namespace

int main() {
  testing::TempDir dir;
  const std::filesystem::path root = dir.path() / "root";
  ::setenv("BW_DATA_ROOT", root.c_str(), 1);  // for bwclip
  testing::DaemonProcess daemon(BW_DAEMON_EXE, root, {});
  if (!daemon.ready()) {
    std::fprintf(stderr, "the daemon did not start (run it through scripts/with-display.sh)\n");
    return 1;
  }
  OwnerWatcher watcher;
  if (!watcher.ready()) {
    std::fprintf(stderr, "no X display with XFixes\n");
    return 1;
  }
  testing::LineClient events(root / "brindlewharfd.sock");
  events.send("{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n");
  std::printf("brindlewharfd on X11, seen from outside (Xvfb)\n\n");

  // 1. Capture latency.
  constexpr int kCopies = 50;
  std::vector<double> capture;
  std::vector<testing::ChildProcess> owners;
  for (int i = 0; i < kCopies; ++i) {
    // xclip forks and serves the copy in the background until the next copy replaces it.
    auto child = testing::start_process({"xclip", "-selection", "clipboard", "-i"},
                                        "latency copy " + std::to_string(i));
    if (!child) continue;
    auto owned = watcher.next_change(5s);
    auto framed = owned ? next_capture(events, 5s) : std::nullopt;
    if (owned && framed) capture.push_back(ms(*framed - *owned));
    owners.push_back(std::move(*child));
  }
  print_figures("capture: xclip owns the clipboard -> frame", capture);

  // 2. Copy back through bwclip. The entries listed are the copies above, newest first.
  testing::LineClient requests(root / "brindlewharfd.sock");
  const std::string list_request = proto::encode_request(
      proto::request::ClipboardHistory{proto::history::List{proto::ClipboardFilter::Text, "", 20}});
  auto listed =
      requests.round_trip(std::string_view(list_request).substr(0, list_request.size() - 1));
  std::vector<proto::ClipboardEntry> entries;
  if (listed) {
    if (auto answer = proto::decode_response(*listed)) {
      if (auto* h = std::get_if<proto::response::ClipboardHistory>(&*answer)) {
        if (auto* e = std::get_if<proto::history::Entries>(&h->response)) entries = e->entries;
      }
    }
  }
  if (entries.size() < 2) {
    std::fprintf(stderr, "the daemon listed too few entries\n");
    return 1;
  }
  owners.clear();
  std::vector<double> copy_back, bwclip_alone, xclip_alone;
  int wrong = 0;
  for (int i = 0; i < 40; ++i) {
    const auto& entry = entries[static_cast<std::size_t>(i) % entries.size()];
    const auto t0 = Clock::now();
    auto copied =
        testing::run_process({BWCLIP_PATH, "copy", std::to_string(entry.id)}, {}, 10s, false);
    const auto t1 = Clock::now();
    auto pasted = testing::run_process({"xclip", "-selection", "clipboard", "-o"}, {}, 10s);
    const auto t2 = Clock::now();
    if (!copied || copied->exit_status != 0 || !pasted || pasted->out != entry.text.value_or("")) {
      ++wrong;
      continue;
    }
    copy_back.push_back(ms(t2 - t0));
    bwclip_alone.push_back(ms(t1 - t0));
    xclip_alone.push_back(ms(t2 - t1));
  }
  print_figures("copy back: `bwclip copy ID` -> `xclip -o` printed it", copy_back);
  print_figures("  of which `bwclip copy ID` until it ended", bwclip_alone);
  print_figures("  of which `xclip -o` (start-up and paste)", xclip_alone);
  if (wrong != 0) std::printf("  %d copies did not paste back as listed\n", wrong);

  // 3. Paste: from starting `bwclip paste ID` to a focused window holding the entry it read on
  // the paste key.
  auto target = testing::PasteTarget::start({});
  if (!target) {
    std::fprintf(stderr, "%s\n", target.error().c_str());
    return 1;
  }
  std::vector<double> paste;
  int wrong_pastes = 0;
  for (int i = 0; i < 50; ++i) {
    const auto& entry = entries[static_cast<std::size_t>(i) % entries.size()];
    const auto t0 = Clock::now();
    auto child = testing::start_process({BWCLIP_PATH, "paste", std::to_string(entry.id)}, {});
    auto held = child ? (*target)->wait_pasted(i + 1, 5s) : std::nullopt;
    const auto t1 = Clock::now();
    if (!held || *held != entry.text.value_or("") || child->wait_exit(10s) != 0) {
      ++wrong_pastes;
      continue;
    }
    paste.push_back(ms(t1 - t0));
  }
  print_figures("paste: `bwclip paste ID` -> the focused window holds it", paste);
  if (wrong_pastes != 0) std::printf("  %d pastes did not arrive as listed\n", wrong_pastes);
  wrong += wrong_pastes;
  daemon.signal(SIGTERM);
  daemon.wait(20s);
  return wrong == 0 ? 0 : 1;
}
