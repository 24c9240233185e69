// The app folder as the updater keeps it: the pointer file "current" and one folder per install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "bw/infra/result.hpp"
#include "bw/infra/updater.hpp"
#include "updater/settings.hpp"

namespace bw::infra::updater {

// The trimmed content of app_dir/current when it is an install id (is_install_id), or nothing:
// anything else there, a path above all, never names a folder. Any thread.
std::optional<std::string> read_current_pointer(const std::filesystem::path& app_dir);

// Replaces app_dir/current with `id` (no line break), readable by its owner only.
bw::Status write_current_pointer(const std::filesystem::path& app_dir, const std::string& id);

// app_dir / id / exe_stem. Pure.
std::filesystem::path installed_exe_path(const std::filesystem::path& app_dir,
                                         const std::string& id, const std::string& exe_stem);

// Deletes every folder of app_dir whose name is 36 bytes long, holds a "-" and is not `keep`;
// anything else stays, and every failure is ignored. Any thread.
void prune_old_installs(const std::filesystem::path& app_dir, const std::string& keep);

// Downloads the archive and its signature, checks that the signature holds and that its trusted
// comment is release_comment of this app, the announced `version` and the archive's file name,
// unpacks the archive, ends the other instances, starts the new copy and then the companion app
// when it is installed. A signature refused is remembered (remember_refused). Main thread.
bw::Result<UpdateOutcome> install_update(const UpdaterConfig& config, const Settings& settings,
                                         const std::filesystem::path& app_dir,
                                         const std::string& version);

}  // namespace bw::infra::updater
