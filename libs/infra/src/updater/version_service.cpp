// The version service's one request.
#include "updater/version_service.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "updater/fs_util.hpp"
#include "updater/http.hpp"

namespace bw::infra::updater {

std::string parse_version_body(std::string_view body) {
  body = trim_blanks(body);
  while (body.starts_with('"')) body.remove_prefix(1);
  while (body.ends_with('"')) body.remove_suffix(1);
  return std::string(body);
}

bw::Result<std::string> fetch_remote_version(const Settings& settings, std::string_view app_name) {
  HttpRequest request;
  request.url = fmt::format("{}/GetHostAppVersion?code={}", settings.version_api_base,
                            settings.version_api_code);
  request.json_body = nlohmann::json{{"appName", app_name}}.dump();
  request.total_limit = settings.limits.version_total;
  request.ca_file = settings.ca_file;
  request.body_limit = settings.limits.version_body_max;
  auto client = HttpClient::build();
  if (!client) {
    return bw::fail(
        fmt::format("failed to request GetHostAppVersion for {}: {}", app_name, client.error()));
  }
  auto response = client->send(request);
  if (!response) {
    return bw::fail(
        fmt::format("failed to request GetHostAppVersion for {}: {}", app_name, response.error()));
  }
  if (!is_success(response->status)) {
    return bw::fail(fmt::format("GetHostAppVersion failed ({})", status_text(response->status)));
  }
  if (response->body_error) {
    return bw::fail(
        fmt::format("failed to read GetHostAppVersion response body: {}", *response->body_error));
  }
  return parse_version_body(response->body);
}

}  // namespace bw::infra::updater
