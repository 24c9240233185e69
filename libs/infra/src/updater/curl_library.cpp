#include "updater/curl_library.hpp"

#include "updater/shared_library.hpp"

namespace bw::infra::updater {

bw::Result<CurlLibrary> open_curl_library(const char* soname) {
  auto opened = SharedLibrary::open(soname, "the HTTP library");
  if (!opened) return bw::fail(opened.error());
  CurlLibrary library;
#define BW_CURL_BIND(name) \
  if (auto bound = opened->bind(#name, library.name); !bound) return bw::fail(bound.error());
  BW_CURL_FUNCTIONS(BW_CURL_BIND)
#undef BW_CURL_BIND
  std::move(*opened).keep();
  return library;
}

bw::Result<const CurlLibrary*> curl_library() {
  static const bw::Result<CurlLibrary> opened = open_curl_library("libcurl.so.4");
  if (!opened) return bw::fail(opened.error());
  return &*opened;
}

}  // namespace bw::infra::updater
