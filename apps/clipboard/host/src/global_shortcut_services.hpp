// The global-shortcut services GlobalShortcuts::create chooses from.
#pragma once

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

#include "bw/host/global_shortcut.hpp"

namespace bw::host {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

// Passive key grabs on the X11 root window of `display`. `system_wide` is what system_wide()
// answers: false under XWayland, where only X11 windows' keys reach the grab.
std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts(GdkDisplay* display, bool system_wide);

// The portal's GlobalShortcuts on `bus` (a new reference is taken). When the portal has no such
// interface, registrations go to `fallback` (may be null: they fail then).
std::unique_ptr<GlobalShortcuts> make_portal_global_shortcuts(
    GDBusConnection* bus, std::unique_ptr<GlobalShortcuts> fallback, LateFailure on_late_failure);

// Every registration fails with `why`.
std::unique_ptr<GlobalShortcuts> make_unavailable_global_shortcuts(std::string why);

}  // namespace bw::host
