#include "bw/daemon/pixbuf_library.hpp"

#include <dlfcn.h>

#include <string>

namespace bw::daemon {
namespace {

constexpr const char* kLibrary = "libgdk_pixbuf-2.0.so.0";

Result<const PixbufLibrary*> open_library() {
  // Never closed: GObject types cannot be unregistered.
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("the picture library cannot be loaded: ") + (why ? why : kLibrary));
  }
  static PixbufLibrary library;
  // A handle's symbols include its dependencies', so GObject's come from the same one.
#define BW_PIXBUF_RESOLVE(name)                                                    \
  library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name)); \
  if (library.name == nullptr) {                                                   \
    return fail("the picture library cannot be loaded: " + std::string(kLibrary) + \
                " has no " #name);                                                 \
  }
  BW_PIXBUF_FUNCTIONS(BW_PIXBUF_RESOLVE)
#undef BW_PIXBUF_RESOLVE
  return &library;
}

}  // namespace

Result<const PixbufLibrary*> pixbuf_library() {
  static const Result<const PixbufLibrary*> opened = open_library();
  return opened;
}

void PixbufUnref::operator()(void* object) const noexcept {
  (*pixbuf_library())->g_object_unref(object);
}

}  // namespace bw::daemon
