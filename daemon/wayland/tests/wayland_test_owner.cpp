// A program that copies through data-control with several formats at once, which wl-copy cannot:
//   wayland_test_owner TYPE VALUE [TYPE VALUE]...
// It holds the clipboard until another copy replaces it.
#include <unistd.h>
#include <wayland-client.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

std::vector<std::pair<std::string, std::string>> g_types;
zwlr_data_control_manager_v1* g_manager = nullptr;
wl_seat* g_seat = nullptr;
bool g_cancelled = false;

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

void on_send(void*, zwlr_data_control_source_v1*, const char* mime, std::int32_t fd) {
  for (const auto& [type, value] : g_types) {
    if (type == mime) [[maybe_unused]]
      auto n = ::write(fd, value.data(), value.size());
  }
  ::close(fd);
}
void on_cancelled(void*, zwlr_data_control_source_v1*) {
  g_cancelled = true;
}
const zwlr_data_control_source_v1_listener kSource{on_send, on_cancelled};

// The device's events are not needed, but a listener must be set before they arrive.
void on_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  zwlr_data_control_offer_v1_destroy(offer);
}
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void on_finished(void*, zwlr_data_control_device_v1*) {}
void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDevice{on_offer, on_selection, on_finished, on_primary};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) return 2;
  // A reader may close its end before the value is written (the daemon does once the hint says
  // secret); like any program that holds a clipboard, the owner goes on holding it.
  std::signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i + 1 < argc; i += 2) g_types.emplace_back(argv[i], argv[i + 1]);
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (g_manager == nullptr || g_seat == nullptr) {
    std::fputs("no data-control\n", stderr);
    return 1;
  }
  auto* device = zwlr_data_control_manager_v1_get_data_device(g_manager, g_seat);
  zwlr_data_control_device_v1_add_listener(device, &kDevice, nullptr);
  auto* source = zwlr_data_control_manager_v1_create_data_source(g_manager);
  for (const auto& [type, value] : g_types) zwlr_data_control_source_v1_offer(source, type.c_str());
  zwlr_data_control_source_v1_add_listener(source, &kSource, nullptr);
  zwlr_data_control_device_v1_set_selection(device, source);
  while (!g_cancelled && wl_display_dispatch(display) >= 0) {
  }
  wl_display_disconnect(display);
  return 0;
}
