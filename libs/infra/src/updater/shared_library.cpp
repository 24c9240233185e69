#include "updater/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <utility>

namespace bw::infra::updater {

bw::Result<SharedLibrary> SharedLibrary::open(const char* soname, std::string_view what) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return bw::fail(fmt::format("{} cannot be loaded: {}", what, why != nullptr ? why : soname));
  }
  return SharedLibrary(handle, soname, what);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      soname_(std::move(other.soname_)),
      what_(std::move(other.what_)) {}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

bw::Result<void*> SharedLibrary::find(const char* name) const {
  void* symbol = ::dlsym(handle_, name);
  if (symbol == nullptr) {
    return bw::fail(fmt::format("{} cannot be loaded: {} has no {}", what_, soname_, name));
  }
  return symbol;
}

}  // namespace bw::infra::updater
