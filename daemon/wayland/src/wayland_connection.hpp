// One connection to the Wayland compositor, with the globals the port binds: the data-control
// manager and the first seat.
#pragma once

#include <wayland-client.h>

#include <memory>
#include <string>

#include "bw/infra/result.hpp"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace bw::daemon {

// Destroys the Wayland objects the port holds (or disconnects, for the display).
struct WaylandDeleter {
  void operator()(wl_display* display) const noexcept;
  void operator()(wl_registry* registry) const noexcept;
  void operator()(wl_seat* seat) const noexcept;
  void operator()(zwlr_data_control_manager_v1* manager) const noexcept;
  void operator()(zwlr_data_control_device_v1* device) const noexcept;
};
template <class T>
using WaylandPtr = std::unique_ptr<T, WaylandDeleter>;

class WaylandConnection {
 public:
  // Connects to `name` (empty: $WAYLAND_DISPLAY) and binds the globals. Fails with a readable
  // text when there is no compositor there, or it offers no data-control or no seat. What is made
  // from the connection must be destroyed before it.
  // With `primary`, data-control is bound at version 2 where the compositor offers it, which
  // also reports the primary selection.
  static Result<std::unique_ptr<WaylandConnection>> open(const std::string& name,
                                                         bool primary = false);

  wl_display* display() const noexcept { return display_.get(); }
  int fd() const noexcept { return wl_display_get_fd(display_.get()); }
  zwlr_data_control_manager_v1* manager() const noexcept { return manager_.get(); }
  wl_seat* seat() const noexcept { return seat_.get(); }
  // Whether the primary selection is reported (data-control version 2 was bound).
  bool reports_primary() const noexcept { return manager_version_ >= 2; }
  // Sends the requests queued; false once the connection broke.
  bool flush() const noexcept;

 private:
  WaylandConnection() = default;
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version);
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

  // Destroyed in the reverse order: the globals, then the connection.
  WaylandPtr<wl_display> display_;
  WaylandPtr<wl_registry> registry_;
  WaylandPtr<wl_seat> seat_;
  WaylandPtr<zwlr_data_control_manager_v1> manager_;
  bool want_primary_ = false;
  std::uint32_t manager_version_ = 0;
};

}  // namespace bw::daemon
