// libcurl behind the updater's two requests.
#include "updater/http.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "updater/curl_library.hpp"

namespace bw::infra::updater {
namespace {

struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->curl_slist_free_all(list); }
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

bw::Result<HttpClient> HttpClient::build() {
  auto library = curl_library();
  if (!library) return bw::fail(library.error());
  const CurlLibrary& curl = **library;
  // The updater runs alone on the main thread before anything else, so the global set-up is safe.
  static const CURLcode global = curl.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return bw::fail(curl.curl_easy_strerror(global));
  CURL* session = curl.curl_easy_init();
  if (session == nullptr) return bw::fail("cannot create an HTTP session");
  return HttpClient(curl, session);
}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : curl_(other.curl_), session_(std::exchange(other.session_, nullptr)) {}

HttpClient::~HttpClient() {
  if (session_ != nullptr) curl_.curl_easy_cleanup(static_cast<CURL*>(session_));
}

bw::Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  const CurlLibrary& curl = curl_;
  CURL* h = static_cast<CURL*>(session_);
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
  // The session forgets this request's options, which point at this call's buffers.
  curl.curl_easy_reset(h);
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

}  // namespace bw::infra::updater
