// Origins and schemes through GLib's URI parser, so that every policy reads an address alike.
#include "uri_parts.hpp"

#include "bw/infra/glib_owners.hpp"

namespace bw::host {

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  const infra::GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return {};
  const char* scheme = g_uri_get_scheme(parsed.get());
  const char* host = g_uri_get_host(parsed.get());
  if (scheme == nullptr || host == nullptr || *host == '\0') return {};
  std::string origin = std::string(scheme) + "://" + host;
  if (const int port = g_uri_get_port(parsed.get()); port > 0) origin += ":" + std::to_string(port);
  for (auto& c : origin) c = static_cast<char>(g_ascii_tolower(c));
  return origin;
}

std::string scheme_of(const char* uri) {
  if (uri == nullptr) return {};
  const infra::GCharPtr scheme(g_uri_parse_scheme(uri));
  return scheme ? std::string(scheme.get()) : std::string();
}

}  // namespace bw::host
