// Whether a screen reader runs, as the desktop's accessibility bus launcher tells every
// application (screen readers and the desktop's accessibility settings turn its switch on),
// followed as it changes.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "bw/infra/glib_owners.hpp"

namespace bw::host {

class ScreenReaderWatch {
 public:
  // Main thread. Asks the session bus without waiting; `changed` runs on the main thread each
  // time the answer changes, never after the watch is gone.
  explicit ScreenReaderWatch(std::function<void(bool running)> changed);
  ~ScreenReaderWatch();
  ScreenReaderWatch(const ScreenReaderWatch&) = delete;
  ScreenReaderWatch& operator=(const ScreenReaderWatch&) = delete;

  // Main thread. False until the bus answered, and while no accessibility bus runs: then no
  // screen reader can read the window either.
  bool running() const { return running_; }

 private:
  static void on_proxy(GObject* source, GAsyncResult* result, gpointer self);
  static void on_properties(GDBusProxy* proxy, GVariant* changed, GStrv invalidated, gpointer self);
  void update();

  std::function<void(bool)> changed_;
  bool running_ = false;
  infra::GObjectPtr<GCancellable> cancellable_;
  infra::GObjectPtr<GDBusProxy> proxy_;
  infra::SignalConnection connection_;
};

}  // namespace bw::host
