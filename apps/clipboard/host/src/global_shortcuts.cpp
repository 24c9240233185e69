// Which global-shortcut service this session gets.
#include <gdk/gdkx.h>
// Xlib names a type "Status"; ours is bw::Status.
#undef Status

#include <cstdlib>
#include <string>
#include <string_view>

#include "bw/infra/glib_owners.hpp"
#include "global_shortcut_services.hpp"

namespace bw::host {
namespace {

class UnavailableGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit UnavailableGlobalShortcuts(std::string why) : why_(std::move(why)) {}
  bw::Status register_shortcut(std::string_view text, std::function<void(KeyState)>) override {
    if (auto parsed = parse_accelerator(text); !parsed) return bw::fail(parsed.error());
    return bw::fail(why_);
  }
  bw::Status unregister_all() override { return {}; }
  bool system_wide() const override { return false; }

 private:
  std::string why_;
};

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (display != nullptr && *display != '\0') ||
         (type != nullptr && std::string_view(type) == "wayland");
}

// Whether the bus has the portal running or can start it. Both questions go to the bus daemon
// only (well under a millisecond); whether the portal offers GlobalShortcuts is learnt from its
// first answer, asynchronously, so that a portal being started does not hold up start-up.
bool portal_on_bus(GDBusConnection* bus) {
  infra::GErrorPtr error;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500,
      nullptr, infra::out(error));
  if (owner == nullptr) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owner, "(b)", &has_owner);
  g_variant_unref(owner);
  if (has_owner) return true;
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr,
      infra::out(error));
  if (names == nullptr) return false;
  bool activatable = false;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) {
    if (std::string_view(name) == kPortalName) activatable = true;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return activatable;
}

}  // namespace

std::unique_ptr<GlobalShortcuts> make_unavailable_global_shortcuts(std::string why) {
  return std::make_unique<UnavailableGlobalShortcuts>(std::move(why));
}

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::create(LateFailure on_late_failure) {
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (!wayland_session()) {
    if (x11) return make_x11_global_shortcuts(display, true);
    return make_unavailable_global_shortcuts(
        "global shortcuts need an X11 display, and this session's display is not X11");
  }
  // Wayland: the portal where the session has one; its absence of GlobalShortcuts (wlroots'
  // portal) shows only in its answer, so the XWayland grab waits behind it as the fallback.
  // Without the portal the XWayland grab is chosen over a plain failure: it still summons
  // while Clipboard or another X11 program has the focus, and system_wide() lets the settings
  // view tell the user to bind a desktop shortcut for the rest.
  auto fallback = x11 ? make_x11_global_shortcuts(display, false) : nullptr;
  infra::GErrorPtr error;
  infra::GObjectPtr<GDBusConnection> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, infra::out(error)));
  if (bus && portal_on_bus(bus.get())) {
    return make_portal_global_shortcuts(bus.get(), std::move(fallback), std::move(on_late_failure));
  }
  if (fallback) return fallback;
  return make_unavailable_global_shortcuts(
      "this Wayland desktop gives programs no global shortcut (its desktop portal offers no "
      "GlobalShortcuts, and there is no XWayland for a key grab)");
}

}  // namespace bw::host
