// Owners for the GLib and GObject values this folder uses, so none is leaked on an early return.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace bw::daemon {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GObjectDeleter {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// The message of a GError that a call filled in, or `fallback` when it left none.
inline std::string error_text(GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace bw::daemon
