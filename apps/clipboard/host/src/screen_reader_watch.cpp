// The launcher of the accessibility bus owns org.a11y.Bus on the session bus and keeps the
// switch in the ScreenReaderEnabled property of org.a11y.Status, announcing each change with
// PropertiesChanged. A proxy keeps that property cached and follows those signals, and the
// launcher leaving or coming back (it reloads the property when the name finds a new owner).
#include "screen_reader_watch.hpp"

#include <utility>

namespace bw::host {
namespace {

constexpr char kBusName[] = "org.a11y.Bus";
constexpr char kPath[] = "/org/a11y/bus";
constexpr char kInterface[] = "org.a11y.Status";
constexpr char kProperty[] = "ScreenReaderEnabled";

}  // namespace

ScreenReaderWatch::ScreenReaderWatch(std::function<void(bool running)> changed)
    : changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
  // Never starts the launcher itself: the toolkit starts it whenever accessibility is on, and
  // a screen reader has it started before it reads anything.
  const auto flags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS |
                                                  G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START);
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, flags, nullptr, kBusName, kPath, kInterface,
                           cancellable_.get(), &on_proxy, this);
}

ScreenReaderWatch::~ScreenReaderWatch() {
  connection_.reset();
  g_cancellable_cancel(cancellable_.get());
}

void ScreenReaderWatch::on_proxy(GObject*, GAsyncResult* result, gpointer self) {
  infra::GErrorPtr error;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, infra::out(error));
  // Cancelled: the watch is gone. No session bus: no screen reader can reach the window.
  if (proxy == nullptr) return;
  auto* watch = static_cast<ScreenReaderWatch*>(self);
  watch->proxy_ = infra::GObjectPtr<GDBusProxy>(proxy);
  watch->connection_ = infra::connect_signal(proxy, "g-properties-changed", &on_properties, self);
  watch->update();
}

void ScreenReaderWatch::on_properties(GDBusProxy*, GVariant*, GStrv, gpointer self) {
  static_cast<ScreenReaderWatch*>(self)->update();
}

void ScreenReaderWatch::update() {
  const infra::GVariantPtr value(g_dbus_proxy_get_cached_property(proxy_.get(), kProperty));
  const bool running = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
                       g_variant_get_boolean(value.get());
  if (running == running_) return;
  running_ = running;
  if (changed_) changed_(running_);
}

}  // namespace bw::host
