// The updater's settings, read from R/updater.json: the operator's endpoints, the access code and
// the key update archives must be signed with.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// Every time limit of the updater in one place. The defaults are the product's; the test-only
// member "test_only_limits" of updater.json may shorten them so a test need not wait minutes.
struct Limits {
  std::chrono::milliseconds version_total{30'000};
  std::chrono::milliseconds download_connect{10'000};
  std::chrono::milliseconds download_total{600'000};
  // An installed executable younger than this is not replaced even when the versions differ.
  std::chrono::seconds fresh_install{60};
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
