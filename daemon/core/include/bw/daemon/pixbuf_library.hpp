// gdk-pixbuf, opened by the picture decoder process only. Linked in, it and the
// GIO, GObject and mount libraries it brings held 1.4 MB resident in every daemon, including the
// many that never see a picture between two starts.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Every function the daemon calls, under its own name.
#define BW_PIXBUF_FUNCTIONS(X)       \
  X(gdk_pixbuf_get_width)            \
  X(gdk_pixbuf_get_height)           \
  X(gdk_pixbuf_new_subpixbuf)        \
  X(gdk_pixbuf_save_to_bufferv)      \
  X(gdk_pixbuf_loader_new_with_type) \
  X(gdk_pixbuf_loader_set_size)      \
  X(gdk_pixbuf_loader_write)         \
  X(gdk_pixbuf_loader_close)         \
  X(gdk_pixbuf_loader_get_pixbuf)    \
  X(g_object_unref)                  \
  X(g_signal_connect_data)

struct PixbufLibrary {
#define BW_PIXBUF_MEMBER(name) decltype(&::name) name = nullptr;
  BW_PIXBUF_FUNCTIONS(BW_PIXBUF_MEMBER)
#undef BW_PIXBUF_MEMBER
};

// The library, opened at the first call and kept for the process's life; a failure names what is
// missing. Any thread.
Result<const PixbufLibrary*> pixbuf_library();

// One reference to an object the library made (a picture, a loader). Only made once the library
// is open, so releasing it always can.
struct PixbufUnref {
  void operator()(void* object) const noexcept;
};
template <class T>
using PixbufObject = std::unique_ptr<T, PixbufUnref>;

}  // namespace bw::daemon
