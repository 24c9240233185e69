// The development server's address, read once by GLib and handed on as GLib wrote it back, so
// the web engine loads exactly the address that was checked.
#include "bw/host/dev_url.hpp"

#include <glib.h>

#include <cstring>

#include "bw/infra/glib_owners.hpp"

namespace bw::host {

std::optional<std::string> local_dev_url(std::string_view text) {
  // Blanks, control characters, backslashes and bytes beyond ASCII are read differently by
  // different parsers; a development address has no use for them.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return std::nullopt;
  }
  const std::string copy(text);
  const infra::GUriPtr uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  const char* scheme = g_uri_get_scheme(uri.get());
  if (scheme == nullptr ||
      (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0)) {
    return std::nullopt;
  }
  if (g_uri_get_userinfo(uri.get()) != nullptr) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || (g_ascii_strcasecmp(host, "localhost") != 0 &&
                          std::strcmp(host, "127.0.0.1") != 0 && std::strcmp(host, "::1") != 0)) {
    return std::nullopt;
  }
  const infra::GCharPtr written(g_uri_to_string(uri.get()));
  if (!written) return std::nullopt;
  return std::string(written.get());
}

}  // namespace bw::host
