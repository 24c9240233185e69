// The bw: scheme answers each request from the embedded files of the page its view shows, with
// the page's content policy on documents and no content sniffing.
#include "embedded_scheme.hpp"

#include <string>

#include "bw/infra/glib_owners.hpp"
#include "uri_parts.hpp"

namespace bw::host {
namespace {

constexpr const char* kScheme = "bw";
constexpr const char* kPageKey = "bw-page";

struct Answer {
  int status = 200;
  std::string body;
  std::string_view type = "text/plain; charset=utf-8";
  bool is_document = false;
};

Answer answer_for(const PageSource& page, WebKitURISchemeRequest* request) {
  const EmbeddedAsset* asset = nullptr;
  if (origin_of(webkit_uri_scheme_request_get_uri(request)) == kEmbeddedOrigin) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    asset = find_asset(page.assets, path != nullptr ? path : "/");
  }
  if (asset == nullptr) return Answer{404, "not found"};
  auto bytes = decompress_asset(*asset);
  if (!bytes) return Answer{500, std::move(bytes.error())};
  Answer answer{200, std::move(*bytes), mime_type_for(asset->path)};
  answer.is_document = answer.type.starts_with("text/html");
  return answer;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* page =
      view != nullptr ? static_cast<const PageSource*>(g_object_get_data(G_OBJECT(view), kPageKey))
                      : nullptr;
  if (page == nullptr) {
    const infra::GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page here"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  Answer answer = answer_for(*page, request);
  const auto size = static_cast<gint64>(answer.body.size());
  // The stream reads the decompressed file where it lies; it is freed with the stream.
  auto* body = new std::string(std::move(answer.body));
  const infra::GBytesPtr data(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
      body));
  const infra::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(data.get()));
  const infra::GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), size));
  const std::string type(answer.type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (answer.is_document && !page->content_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", page->content_policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_embedded_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, &serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure so the page is a secure context; CORS-enabled so module scripts marked crossorigin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void serve_page_to(WebKitWebView* view, const PageSource* page) {
  g_object_set_data(G_OBJECT(view), kPageKey, const_cast<PageSource*>(page));
}

}  // namespace bw::host
