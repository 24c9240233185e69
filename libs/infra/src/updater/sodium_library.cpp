#include "updater/sodium_library.hpp"

#include "updater/shared_library.hpp"

namespace bw::infra::updater {

bw::Result<SodiumLibrary> open_sodium_library(const char* soname) {
  auto opened = SharedLibrary::open(soname, "the signature library");
  if (!opened) return bw::fail(opened.error());
  SodiumLibrary library;
#define BW_SODIUM_BIND(name) \
  if (auto bound = opened->bind(#name, library.name); !bound) return bw::fail(bound.error());
  BW_SODIUM_FUNCTIONS(BW_SODIUM_BIND)
#undef BW_SODIUM_BIND
  std::move(*opened).keep();
  return library;
}

bw::Result<const SodiumLibrary*> sodium_library() {
  static const bw::Result<SodiumLibrary> opened = open_sodium_library("libsodium.so.23");
  if (!opened) return bw::fail(opened.error());
  return &*opened;
}

}  // namespace bw::infra::updater
