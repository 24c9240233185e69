// libcurl, opened at the first request to the version service or the download address.
// Its headers give the types and constants; the functions come from the table.
#pragma once

#include <curl/curl.h>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// Every function of it the updater calls, under its own name.
#define BW_CURL_FUNCTIONS(X) \
  X(curl_global_init)        \
  X(curl_easy_init)          \
  X(curl_easy_cleanup)       \
  X(curl_easy_reset)         \
  X(curl_easy_setopt)        \
  X(curl_easy_perform)       \
  X(curl_easy_getinfo)       \
  X(curl_easy_strerror)      \
  X(curl_slist_append)       \
  X(curl_slist_free_all)

struct CurlLibrary {
#define BW_CURL_MEMBER(name) decltype(&::name) name = nullptr;
  BW_CURL_FUNCTIONS(BW_CURL_MEMBER)
#undef BW_CURL_MEMBER
};

// The library, opened at the first call and kept for the process's life; a failure says what is
// missing. Any thread.
bw::Result<const CurlLibrary*> curl_library();

// Opens `soname` as the library: what curl_library() does once with "libcurl.so.4".
bw::Result<CurlLibrary> open_curl_library(const char* soname);

}  // namespace bw::infra::updater
