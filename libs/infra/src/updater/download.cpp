// The archive and signature downloads.
#include "updater/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/fs_util.hpp"
#include "updater/http.hpp"

namespace bw::infra::updater {
namespace {

// GETs `address` with the download's time limits through a client built for it.
bw::Result<HttpResponse> get(const Settings& settings, const std::string& address) {
  auto client = HttpClient::build();
  if (!client) {
    return bw::fail(
        fmt::format("failed to build HTTP client for downloading {}: {}", address, client.error()));
  }
  HttpRequest request;
  request.url = address;
  request.connect_limit = settings.limits.download_connect;
  request.total_limit = settings.limits.download_total;
  request.ca_file = settings.ca_file;
  auto response = client->send(request);
  if (!response)
    return bw::fail(fmt::format("failed to download {}: {}", address, response.error()));
  return response;
}

}  // namespace

std::string archive_address(const Settings& settings, const std::string& app_name,
                            const std::string& exe_stem) {
  return fmt::format("{}/{}/{}Linux.zip", settings.downloads_base_url, app_name, exe_stem);
}

bw::Result<std::filesystem::path> download_update(const Settings& settings,
                                                  const std::string& address) {
  auto response = get(settings, address);
  if (!response) return bw::fail(response.error());
  if (!is_success(response->status)) {
    return bw::fail(fmt::format("HTTP {} downloading {}", status_text(response->status), address));
  }
  if (response->body_error) {
    return bw::fail(
        fmt::format("failed to read download body from {}: {}", address, *response->body_error));
  }
  std::error_code ignored;
  const auto path = std::filesystem::temp_directory_path(ignored) /
                    fmt::format("bw-update-{}.zip", new_install_id());
  // A fresh name, never an existing file or link, and readable by its owner only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return bw::fail(
        fmt::format("failed to create temp file {}: {}", path.string(), std::strerror(errno)));
  }
  auto written = write_all(fd, response->body);
  ::close(fd);
  if (!written) {
    return bw::fail(
        fmt::format("failed to write downloaded zip to {}: {}", path.string(), written.error()));
  }
  return path;
}

bw::Result<std::string> download_signature(const Settings& settings, const std::string& address) {
  const auto signature_address = address + ".minisig";
  auto response = get(settings, signature_address);
  if (!response) return bw::fail(response.error());
  if (!is_success(response->status)) {
    return bw::fail(
        fmt::format("HTTP {} downloading {}", status_text(response->status), signature_address));
  }
  if (response->body_error) {
    return bw::fail(fmt::format("failed to read download body from {}: {}", signature_address,
                                *response->body_error));
  }
  return std::move(response->body);
}

}  // namespace bw::infra::updater
