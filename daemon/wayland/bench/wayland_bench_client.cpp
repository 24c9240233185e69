// A persistent data-control client for the Wayland figures, so that they hold no program start:
// it copies when told and reports every other program's copy once it has read it.
//   stdin  "set TEXT"        -> takes the clipboard with TEXT; prints "set NS" (taken at NS)
//   stdout "seen NS TEXT"    -> another program's copy was read to its end at NS
// NS is CLOCK_MONOTONIC in nanoseconds (Python's time.monotonic_ns()). Prints "ready" first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

constexpr const char* kText = "text/plain;charset=utf-8";
// Offered beside the text so that our own copies are known when they come back as the selection.
constexpr const char* kOwnMarker = "application/x-bw-bench-own";

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

zwlr_data_control_manager_v1* g_manager = nullptr;
wl_seat* g_seat = nullptr;
wl_display* g_display = nullptr;

struct Offer {
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<std::string> types;
};
std::list<std::unique_ptr<Offer>> g_announced;

struct Read {
  zwlr_data_control_offer_v1* offer = nullptr;
  int fd = -1;
  std::string bytes;
};
std::list<Read> g_reads;

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    g_manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && g_seat == nullptr) {
    g_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

// ---- our copies ----

void on_send(void* data, zwlr_data_control_source_v1*, const char* mime, std::int32_t fd) {
  const auto* text = static_cast<const std::string*>(data);
  if (std::strcmp(mime, kText) == 0) {
    // Short texts fit in a pipe; a blocking write keeps this simple.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    [[maybe_unused]] auto n = ::write(fd, text->data(), text->size());
  }
  ::close(fd);
}
void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
  delete static_cast<std::string*>(data);
  zwlr_data_control_source_v1_destroy(source);
}
const zwlr_data_control_source_v1_listener kSource{on_send, on_cancelled};

void copy(zwlr_data_control_device_v1* device, std::string text) {
  auto* source = zwlr_data_control_manager_v1_create_data_source(g_manager);
  zwlr_data_control_source_v1_offer(source, kText);
  zwlr_data_control_source_v1_offer(source, kOwnMarker);
  zwlr_data_control_source_v1_add_listener(source, &kSource, new std::string(std::move(text)));
  const long long at = now_ns();
  zwlr_data_control_device_v1_set_selection(device, source);
  wl_display_flush(g_display);
  std::printf("set %lld\n", at);
  std::fflush(stdout);
}

// ---- other programs' copies ----

void on_type(void* data, zwlr_data_control_offer_v1*, const char* mime) {
  static_cast<Offer*>(data)->types.emplace_back(mime);
}
const zwlr_data_control_offer_v1_listener kOffer{on_type};

void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto o = std::make_unique<Offer>();
  o->offer = offer;
  zwlr_data_control_offer_v1_add_listener(offer, &kOffer, o.get());
  g_announced.push_back(std::move(o));
}

void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  std::unique_ptr<Offer> chosen;
  for (auto& o : g_announced) {
    if (o->offer == offer) {
      chosen = std::move(o);
    } else {
      zwlr_data_control_offer_v1_destroy(o->offer);
    }
  }
  g_announced.clear();
  if (!chosen) return;
  const auto& t = chosen->types;
  const bool ours = std::find(t.begin(), t.end(), kOwnMarker) != t.end();
  if (ours || std::find(t.begin(), t.end(), kText) == t.end()) {
    zwlr_data_control_offer_v1_destroy(offer);
    return;
  }
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    zwlr_data_control_offer_v1_destroy(offer);
    return;
  }
  zwlr_data_control_offer_v1_receive(offer, kText, fds[1]);
  wl_display_flush(g_display);
  ::close(fds[1]);
  g_reads.push_back(Read{offer, fds[0], {}});
}
void on_finished(void*, zwlr_data_control_device_v1*) {}
void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDevice{on_data_offer, on_selection, on_finished,
                                                   on_primary};

// Reads what is there; true at the end of the copy.
bool pump(Read& r) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(r.fd, buffer.data(), buffer.size());
    if (n > 0) {
      r.bytes.append(buffer.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    const long long at = now_ns();
    std::replace(r.bytes.begin(), r.bytes.end(), '\n', ' ');
    std::printf("seen %lld %s\n", at, r.bytes.c_str());
    std::fflush(stdout);
    ::close(r.fd);
    zwlr_data_control_offer_v1_destroy(r.offer);
    return true;
  }
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that went away is no reason to end
  g_display = wl_display_connect(nullptr);
  if (g_display == nullptr) return 1;
  wl_registry* registry = wl_display_get_registry(g_display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(g_display);
  if (g_manager == nullptr || g_seat == nullptr) {
    std::fputs("no data-control\n", stderr);
    return 1;
  }
  auto* device = zwlr_data_control_manager_v1_get_data_device(g_manager, g_seat);
  zwlr_data_control_device_v1_add_listener(device, &kDevice, nullptr);
  wl_display_roundtrip(g_display);
  std::puts("ready");
  std::fflush(stdout);

  ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  std::string input;
  std::vector<pollfd> fds;
  for (;;) {
    while (wl_display_prepare_read(g_display) != 0) wl_display_dispatch_pending(g_display);
    wl_display_flush(g_display);
    fds.clear();
    fds.push_back({wl_display_get_fd(g_display), POLLIN, 0});
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (const auto& r : g_reads) fds.push_back({r.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 1;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (wl_display_read_events(g_display) < 0) return 1;
    } else {
      wl_display_cancel_read(g_display);
    }
    if (wl_display_dispatch_pending(g_display) < 0) return 1;
    std::erase_if(g_reads, [](Read& r) { return pump(r); });
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      std::array<char, 4096> buffer{};
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n == 0) return 0;  // the bench is done
      if (n > 0) input.append(buffer.data(), static_cast<std::size_t>(n));
      for (auto nl = input.find('\n'); nl != std::string::npos; nl = input.find('\n')) {
        const std::string line = input.substr(0, nl);
        input.erase(0, nl + 1);
        if (line.starts_with("set ")) copy(device, line.substr(4));
      }
    }
  }
}
