// One connection to the Wayland compositor, with the globals the port binds: the data-control
// manager and the first seat.
#pragma once

#include <wayland-client.h>

#include <memory>
#include <string>

#include "bw/infra/result.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace bw::daemon {

// Calls Destroy on a Wayland object when its owner lets go of it.
template <auto Destroy>
struct WaylandDeleter {
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) Destroy(object);
  }
};
template <class T, auto Destroy>
using WaylandPtr = std::unique_ptr<T, WaylandDeleter<Destroy>>;

class WaylandConnection {
 public:
  // Connects to `name` (empty: $WAYLAND_DISPLAY) and binds the globals. Fails with a readable
  // text when there is no compositor there, or it offers no data-control or no seat. What is made
  // from the connection must be destroyed before it.
  static Result<std::unique_ptr<WaylandConnection>> open(const std::string& name);

  wl_display* display() const noexcept { return display_.get(); }
  int fd() const noexcept { return wl_display_get_fd(display_.get()); }
  zwlr_data_control_manager_v1* manager() const noexcept { return manager_.get(); }
  wl_seat* seat() const noexcept { return seat_.get(); }
  // Sends the requests queued; false once the connection broke.
  bool flush() const noexcept;

 private:
  WaylandConnection() = default;
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version);
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

  // Destroyed in the reverse order: the globals, then the connection.
  WaylandPtr<wl_display, wl_display_disconnect> display_;
  WaylandPtr<wl_registry, wl_registry_destroy> registry_;
  WaylandPtr<wl_seat, wl_seat_destroy> seat_;
  WaylandPtr<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy> manager_;
};

}  // namespace bw::daemon
