// RAII owners for GLib handles: object references, main-loop sources and signal connections.
#pragma once

#include <glib-object.h>

#include <utility>

namespace bw::host {

// Owns one strong reference to a GObject (or anything g_object_ref accepts).
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller already owns (a "transfer full" return value).
  static GObjectPtr adopt(T* object) noexcept {
    GObjectPtr owner;
    owner.object_ = object;
    return owner;
  }
  // Adds a reference of its own; floating references are sunk.
  static GObjectPtr retain(T* object) noexcept {
    if (object != nullptr) g_object_ref_sink(object);
    return adopt(object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  void reset() noexcept {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }
  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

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

// Owns one signal handler connection; disconnects it while the instance still lives.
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

}  // namespace bw::host
