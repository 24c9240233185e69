// The archive and signature downloads.
#include "updater/download.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/http.hpp"

namespace bw::infra::updater {
namespace {

bw::Result<HttpClient> download_client(const std::string& address) {
  auto client = HttpClient::build();
  if (!client) {
    return bw::fail(
        fmt::format("failed to build HTTP client for downloading {}: {}", address, client.error()));
  }
  return client;
}

// GETs `address` with the download's time limits, its body into `file` or else into memory.
bw::Result<HttpResponse> get(HttpClient& client, const Settings& settings,
                             const std::string& address, std::size_t body_limit, int file) {
  HttpRequest request;
  request.url = address;
  request.connect_limit = settings.limits.download_connect;
  request.total_limit = settings.limits.download_total;
  request.ca_file = settings.ca_file;
  request.body_limit = body_limit;
  request.body_file = file;
  auto response = client.send(request);
  if (!response)
    return bw::fail(fmt::format("failed to download {}: {}", address, response.error()));
  if (!is_success(response->status)) {
    return bw::fail(fmt::format("HTTP {} downloading {}", status_text(response->status), address));
  }
  return response;
}

}  // namespace

std::string archive_file_name(const std::string& exe_stem) {
  return exe_stem + "Linux.zip";
}

std::string archive_address(const Settings& settings, const std::string& app_name,
                            const std::string& exe_stem) {
  return fmt::format("{}/{}/{}", settings.downloads_base_url, app_name,
                     archive_file_name(exe_stem));
}

bw::Result<DownloadedArchive> download_update(const Settings& settings,
                                              const std::string& address) {
  auto client = download_client(address);
  if (!client) return bw::fail(client.error());
  std::error_code ignored;
  DownloadedArchive archive;
  archive.path = std::filesystem::temp_directory_path(ignored) /
                 fmt::format("bw-update-{}.zip", new_install_id());
  // A fresh name, never an existing file or link, readable by its owner only, and gone from the
  // folder at once: the open descriptor is all that is kept.
  archive.file = UniqueFd(
      ::open(archive.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (archive.file.get() < 0) {
    return bw::fail(fmt::format("failed to create temp file {}: {}", archive.path.string(),
                                std::strerror(errno)));
  }
  ::unlink(archive.path.c_str());
  auto response =
      get(*client, settings, address, settings.limits.archive_body_max, archive.file.get());
  if (!response) return bw::fail(response.error());
  if (response->file_error) {
    return bw::fail(fmt::format("failed to write downloaded zip to {}: {}", archive.path.string(),
                                *response->file_error));
  }
  if (response->body_error) {
    return bw::fail(
        fmt::format("failed to read download body from {}: {}", address, *response->body_error));
  }
  return archive;
}

bw::Result<std::string> download_signature(const Settings& settings, const std::string& address) {
  const auto signature_address = address + ".minisig";
  auto client = download_client(signature_address);
  if (!client) return bw::fail(client.error());
  auto response = get(*client, settings, signature_address, settings.limits.signature_body_max, -1);
  if (!response) return bw::fail(response.error());
  if (response->body_error) {
    return bw::fail(fmt::format("failed to read download body from {}: {}", signature_address,
                                *response->body_error));
  }
  return std::move(response->body);
}

}  // namespace bw::infra::updater
