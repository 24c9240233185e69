// A blocking HTTPS client on libcurl: https only, certificates always verified, a handful of
// redirects and a body of bounded size.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

struct HttpRequest {
  std::string url;
  std::optional<std::string> json_body;  // POST with this body as application/json; GET without
  std::optional<std::chrono::milliseconds> connect_limit;
  std::chrono::milliseconds total_limit{30'000};
  std::optional<std::filesystem::path> ca_file;  // trusted in addition to the system's authorities
  std::size_t body_limit = 0;  // the longest body taken; a longer one fails as a body error
  int body_file = -1;          // when set, the body is written there instead of into memory
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when the request named a body file
  // Set when the status line came but the body then failed (cut short, timed out, too long).
  std::optional<std::string> body_error;
  // Set when the body could not be written to the request's body file; the system's text.
  std::optional<std::string> file_error;
};

struct CurlLibrary;

// One session of libcurl for the updater's requests, one after another. Any thread.
class HttpClient {
 public:
  // Loads libcurl and makes a session; fails with the loader's text when libcurl cannot be
  // loaded, and with libcurl's when it cannot start.
  static bw::Result<HttpClient> build();
  // The same on `curl`, which must outlive the client.
  static bw::Result<HttpClient> build(const CurlLibrary& curl);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) = delete;
  ~HttpClient();

  // Sends the request and waits for the whole answer. Fails with libcurl's text when the request
  // cannot be made, is refused, fails TLS verification, is redirected too often or to another
  // scheme, or runs out of time before an answer's status arrives; and without sending anything
  // when libcurl refuses one of its options.
  bw::Result<HttpResponse> send(const HttpRequest& request);

 private:
  HttpClient(const CurlLibrary& curl, void* session) : curl_(curl), session_(session) {}
  const CurlLibrary& curl_;
  void* session_;
};

// "404 Not Found", or "599 <unknown status code>" for a code without a standard reason. Pure.
std::string status_text(long status);

inline bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace bw::infra::updater
