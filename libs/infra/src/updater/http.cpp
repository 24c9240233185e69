// libcurl behind the updater's requests.
#include "updater/http.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "updater/curl_library.hpp"
#include "updater/fs_util.hpp"

namespace bw::infra::updater {
namespace {

// A loop of redirects ends here; the operator's addresses need one or two at most.
constexpr long kMaxRedirects = 5;

struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->curl_slist_free_all(list); }
};

// The session forgets a request's options, which point at that call's buffers.
struct ResetOnExit {
  const CurlLibrary& curl;
  CURL* session;
  ~ResetOnExit() { curl.curl_easy_reset(session); }
};

// Where a body goes: memory or a file, never past its limit.
struct BodySink {
  std::string* memory;
  int file;
  std::size_t limit;
  std::size_t received = 0;
  bool too_long = false;
  std::optional<std::string> file_error;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& sink = *static_cast<BodySink*>(target);
  const std::size_t n = size * count;
  // Any count other than n makes libcurl end the transfer with a write error.
  if (n > sink.limit - sink.received) {
    sink.too_long = true;
    return 0;
  }
  sink.received += n;
  if (sink.file < 0) {
    sink.memory->append(data, n);
  } else if (auto written = write_all(sink.file, {data, n}); !written) {
    sink.file_error = written.error();
    return 0;
  }
  return n;
}

// Sets options one after another; the first that libcurl refuses is kept and ends the request,
// since an option left unset may be a check left out.
class Options {
 public:
  Options(const CurlLibrary& curl, CURL* session) : curl_(curl), session_(session) {}

  template <class Value>
  void set(CURLoption option, const char* name, Value value) {
    if (refused_) return;
    if (const CURLcode code = curl_.curl_easy_setopt(session_, option, value); code != CURLE_OK) {
      refused_ = fmt::format("cannot set {}: {}", name, curl_.curl_easy_strerror(code));
    }
  }
  const std::optional<std::string>& refused() const { return refused_; }

 private:
  const CurlLibrary& curl_;
  CURL* session_;
  std::optional<std::string> refused_;
};

#define BW_SET(options, option, value) (options).set(option, #option, value)

}  // namespace

bw::Result<HttpClient> HttpClient::build() {
  auto library = curl_library();
  if (!library) return bw::fail(library.error());
  return build(**library);
}

bw::Result<HttpClient> HttpClient::build(const CurlLibrary& curl) {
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
  const ResetOnExit reset{curl, h};
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  BodySink sink{&response.body, request.body_file, request.body_limit, 0, false, std::nullopt};
  std::unique_ptr<curl_slist, ListDeleter> headers(nullptr, {&curl});

  Options options(curl, h);
  BW_SET(options, CURLOPT_ERRORBUFFER, error);
  BW_SET(options, CURLOPT_URL, request.url.c_str());
  // Updates run downloaded code: no other scheme, no redirect to one, a handful of redirects,
  // and TLS checked in full.
  BW_SET(options, CURLOPT_PROTOCOLS_STR, "https");
  BW_SET(options, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  BW_SET(options, CURLOPT_FOLLOWLOCATION, 1L);
  BW_SET(options, CURLOPT_MAXREDIRS, kMaxRedirects);
  BW_SET(options, CURLOPT_SSL_VERIFYPEER, 1L);
  BW_SET(options, CURLOPT_SSL_VERIFYHOST, 2L);
  BW_SET(options, CURLOPT_NOSIGNAL, 1L);
  // A body announced as longer than the limit is refused before any of it is read.
  BW_SET(options, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));
  // With OpenSSL the bundle of CAINFO and the system's folder of CAPATH are both trusted.
  if (request.ca_file) BW_SET(options, CURLOPT_CAINFO, request.ca_file->c_str());
  BW_SET(options, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
  if (request.connect_limit) {
    BW_SET(options, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit->count()));
  }
  if (request.json_body) {
    headers.reset(curl.curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!headers) return bw::fail("cannot make the request's headers");
    BW_SET(options, CURLOPT_HTTPHEADER, headers.get());
    BW_SET(options, CURLOPT_POSTFIELDS, request.json_body->c_str());
    BW_SET(options, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.json_body->size()));
  }
  BW_SET(options, CURLOPT_WRITEFUNCTION, take_body);
  BW_SET(options, CURLOPT_WRITEDATA, &sink);
  if (options.refused()) return bw::fail(*options.refused());

  const CURLcode code = curl.curl_easy_perform(h);
  curl.curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (code == CURLE_OK) return response;
  // The error buffer names the host or the certificate fault; the address itself is not
  // repeated, since the version service's address carries its access code.
  std::string text =
      error[0] != '\0' ? std::string(error) : std::string(curl.curl_easy_strerror(code));
  // A redirect that could not be followed (too many, or to another scheme) fails the request.
  if (response.status == 0 || (response.status >= 300 && response.status <= 399)) {
    return bw::fail(std::move(text));
  }
  if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED) {
    text = fmt::format("the body is longer than {} bytes", request.body_limit);
  }
  response.file_error = std::move(sink.file_error);
  response.body_error = std::move(text);
  return response;
}

}  // namespace bw::infra::updater
