// Downloads the published update archive and its signature.
#pragma once

#include <filesystem>
#include <string>

#include "bw/infra/result.hpp"
#include "updater/settings.hpp"

namespace bw::infra::updater {

// {downloads_base_url}/{app_name}/{exe_stem}Linux.zip: always the newest build. Pure.
std::string archive_address(const Settings& settings, const std::string& app_name,
                            const std::string& exe_stem);

// GETs the archive into a new owner-only file "bw-update-<uuid>.zip" in the temporary folder and
// returns its path. Main thread.
bw::Result<std::filesystem::path> download_update(const Settings& settings,
                                                  const std::string& address);

// GETs the archive's minisign signature, "<address>.minisig", into memory. Main thread.
bw::Result<std::string> download_signature(const Settings& settings, const std::string& address);

}  // namespace bw::infra::updater
