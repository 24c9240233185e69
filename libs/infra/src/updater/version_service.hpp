// Asks the version service which version of an app is published.
#pragma once

#include <string>
#include <string_view>

#include "bw/infra/result.hpp"
#include "updater/settings.hpp"

namespace bw::infra::updater {

// POST {version_api_base}/GetHostAppVersion?code={code} with {"appName":"<app_name>"}; the
// trimmed answer of a 2xx status. Main thread.
bw::Result<std::string> fetch_remote_version(const Settings& settings, std::string_view app_name);

// The body with white space trimmed from both ends, then every double quote at either end. Pure.
std::string parse_version_body(std::string_view body);

}  // namespace bw::infra::updater
