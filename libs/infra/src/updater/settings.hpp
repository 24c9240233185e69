// The updater's settings, read from R/updater.json: the operator's endpoints, the access code and
// the key update archives must be signed with.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// Every limit of the updater in one place. The defaults are the product's; the test-only member
// "test_only_limits" of updater.json may lower them so a test need not wait minutes or send
// hundreds of megabytes.
struct Limits {
  std::chrono::milliseconds version_total{30'000};
  std::chrono::milliseconds download_connect{10'000};
  std::chrono::milliseconds download_total{600'000};
  // An installed executable younger than this is not replaced even when the versions differ.
  std::chrono::seconds fresh_install{60};
  // A published version that was refused is not downloaded again before this has passed, unless
  // the service announces another one.
  std::chrono::seconds refused_retry{24 * 60 * 60};
  // The longest bodies taken: a version text, a minisign signature and an archive. A body that
  // goes on past its limit is cut off and the request fails.
  std::size_t version_body_max = 1024;
  std::size_t signature_body_max = 4096;
  std::size_t archive_body_max = std::size_t{256} << 20;
};

struct Settings {
  std::string version_api_base;
  std::string version_api_code;  // a secret: never printed or logged
  std::string downloads_base_url;
  std::string public_key;                        // the key line of a minisign .pub file
  std::optional<std::filesystem::path> ca_file;  // extra trusted authorities (PEM)
  Limits limits;
};

// R/updater.json.
std::filesystem::path settings_path();

// Nothing when the file does not exist (the build does not update itself); otherwise the settings
// or a text naming the file and its fault: readable by group or others, not JSON, a member missing
// or not a text, an address that is not https. Main thread, before logging.
std::optional<bw::Result<Settings>> load_settings();

}  // namespace bw::infra::updater
