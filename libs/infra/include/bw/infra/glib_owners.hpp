// Owners for GLib and GObject handles (references, g_free'd memory, errors, byte buffers,
// parsed addresses, main-loop sources and signal connections), so that none is leaked or freed
// twice on an early return. Each owner is used on the thread that owns the handle.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace bw::infra {

struct GFreeDeleter {
  void operator()(void* memory) const noexcept { g_free(memory); }
};
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
struct GStrvFree {
  void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};
struct GUriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};

// Text or memory that g_free releases (a "transfer full" gchar*).
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
// One strong reference to a GObject; constructed from a reference the caller already owns.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
// A NULL-terminated array of g_free'd strings (a GStrv).
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;
// One reference to a GVariant that the caller owns (not a floating one).
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Adds a reference of its own to `object` (sinking a floating one) and owns it.
template <class T>
GObjectPtr<T> retain_object(T* object) noexcept {
  if (object != nullptr) g_object_ref_sink(object);
  return GObjectPtr<T>(object);
}

// Hands a GLib out-parameter (GError**, gchar**) to a call and gives what the call filled in to
// the owner when the full expression ends:
//   GErrorPtr error;
//   if (!g_file_get_contents(path, out(contents), &size, out(error))) ... error->message ...
template <class Owner>
class OutParam {
 public:
  using Pointer = typename Owner::pointer;
  explicit OutParam(Owner& owner) noexcept : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { owner_.reset(raw_); }
  operator Pointer*() noexcept { return &raw_; }

 private:
  Owner& owner_;
  Pointer raw_ = nullptr;
};
template <class Owner>
OutParam<Owner> out(Owner& owner) noexcept {
  return OutParam<Owner>(owner);
}

// The message of a GError that a call filled in, or `fallback` when it left none.
inline std::string error_text(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}
inline std::string error_text(const GErrorPtr& error, const char* fallback) {
  return error_text(error.get(), fallback);
}

// Owns a GSource id attached to the default main context; removes it unless it already ran out
// (call release() from a callback that returns G_SOURCE_REMOVE).
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) noexcept : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  void reset() noexcept {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  void release() noexcept { id_ = 0; }
  guint get() const noexcept { return id_; }

 private:
  guint id_ = 0;
};

// Owns one signal handler connection; disconnects it while the instance still lives and forgets
// it when the instance goes first.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) noexcept : id_(id) {
    if (instance != nullptr) {
      instance_ = G_OBJECT(instance);
      g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
  }
  SignalConnection(SignalConnection&& other) noexcept { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }

  void reset() noexcept {
    if (instance_ != nullptr) {
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      if (id_ != 0 && g_signal_handler_is_connected(instance_, id_)) {
        g_signal_handler_disconnect(instance_, id_);
      }
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  void take(SignalConnection& other) noexcept {
    id_ = std::exchange(other.id_, 0);
    if (other.instance_ != nullptr) {
      instance_ = other.instance_;
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&other.instance_));
      other.instance_ = nullptr;
      g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
  }

  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

// Connects a handler and returns its owner.
template <class Callback>
SignalConnection connect_signal(gpointer instance, const char* signal, Callback callback,
                                gpointer data, GConnectFlags flags = GConnectFlags{}) {
  const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback),
                                          data, nullptr, flags);
  return SignalConnection(instance, id);
}

}  // namespace bw::infra
