// Connecting to the compositor and binding data-control and the seat.
#include "wayland_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace bw::daemon {

void WaylandDeleter::operator()(wl_display* display) const noexcept {
  wl_display_disconnect(display);
}
void WaylandDeleter::operator()(wl_registry* registry) const noexcept {
  wl_registry_destroy(registry);
}
void WaylandDeleter::operator()(wl_seat* seat) const noexcept {
  wl_seat_destroy(seat);
}
void WaylandDeleter::operator()(zwlr_data_control_manager_v1* manager) const noexcept {
  zwlr_data_control_manager_v1_destroy(manager);
}
void WaylandDeleter::operator()(zwlr_data_control_device_v1* device) const noexcept {
  zwlr_data_control_device_v1_destroy(device);
}

Result<std::unique_ptr<WaylandConnection>> WaylandConnection::open(const std::string& name,
                                                                   bool primary) {
  std::unique_ptr<WaylandConnection> c(new WaylandConnection);
  c->want_primary_ = primary;
  c->display_.reset(wl_display_connect(name.empty() ? nullptr : name.c_str()));
  if (!c->display_) return fail("no Wayland display could be opened");
  c->registry_.reset(wl_display_get_registry(c->display()));
  wl_registry_add_listener(c->registry_.get(), &kRegistryListener, c.get());
  if (wl_display_roundtrip(c->display()) < 0) return fail("the Wayland compositor did not answer");
  if (!c->manager_) return fail("the compositor does not offer the data-control protocol");
  if (!c->seat_) return fail("the compositor has no seat");
  return c;
}

bool WaylandConnection::flush() const noexcept {
  return wl_display_flush(display_.get()) >= 0 || errno == EAGAIN;
}

void WaylandConnection::on_global(void* data, wl_registry* registry, std::uint32_t name,
                                  const char* interface, std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  const std::string_view iface(interface);
  if (iface == zwlr_data_control_manager_v1_interface.name && !self->manager_) {
    // Version 2 adds the primary selection, bound only when it is watched.
    self->manager_version_ = std::min<std::uint32_t>(version, self->want_primary_ ? 2 : 1);
    self->manager_.reset(static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, self->manager_version_)));
  } else if (iface == wl_seat_interface.name && !self->seat_) {
    self->seat_.reset(static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 2))));
  }
}

}  // namespace bw::daemon
