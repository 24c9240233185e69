// libcurl behind the updater's two requests.
#include "updater/http.hpp"

#include <fmt/format.h>

#include <memory>

#include "updater/curl_library.hpp"

namespace bw::infra::updater {
namespace {

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->curl_easy_cleanup(handle); }
};
struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->curl_slist_free_all(list); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

bw::Result<HttpResponse> send(const HttpRequest& request) {
  auto library = curl_library();
  if (!library) return bw::fail(library.error());
  const CurlLibrary& curl = **library;
  // The updater runs alone on the main thread before anything else, so the global set-up is safe.
  static const CURLcode global = curl.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return bw::fail(curl.curl_easy_strerror(global));
  std::unique_ptr<CURL, EasyDeleter> easy(curl.curl_easy_init(), {&curl});
  if (!easy) return bw::fail("cannot create an HTTP session");
  CURL* h = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, {&curl});

  curl.curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl.curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Updates run downloaded code: no other scheme, no redirect to one, and TLS checked in full.
  curl.curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl.curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl.curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // With OpenSSL the bundle of CAINFO and the system's folder of CAPATH are both trusted.
  if (request.ca_file) curl.curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
  curl.curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  if (request.connect_limit) {
    curl.curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(request.connect_limit->count()));
  }
  if (request.json_body) {
    headers.reset(curl.curl_slist_append(nullptr, "Content-Type: application/json"));
    curl.curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl.curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json_body->c_str());
    curl.curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.json_body->size()));
  }
  curl.curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl.curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

  const CURLcode code = curl.curl_easy_perform(h);
  curl.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (code != CURLE_OK) {
    // The error buffer names the host or the certificate fault; the address itself is not
    // repeated, since the version service's address carries its access code.
    std::string text =
        error[0] != '\0' ? std::string(error) : std::string(curl.curl_easy_strerror(code));
    if (response.status == 0) return bw::fail(std::move(text));
    response.body_error = std::move(text);
  }
  return response;
}

std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 202:
      reason = "Accepted";
      break;
    case 204:
      reason = "No Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 410:
      reason = "Gone";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  return fmt::format("{} {}", status, reason != nullptr ? reason : "<unknown status code>");
}

}  // namespace bw::infra::updater
