// Unpacks an update archive into a new install folder of the app folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// False for a name that holds a NUL, is absolute (a leading "/" or "\", a drive "C:" or a network
// prefix), or climbs above its start with "..". Both slashes separate components. Pure.
bool is_safe_entry_name(std::string_view name);

// Unpacks every safe entry of the ZIP archive open at `archive_fd` (read from its start; `shown`
// names it in messages) into app_dir/<new install id> as owner-only regular files and folders
// (link entries are skipped, no link is followed on the way), writes the id into app_dir/current,
// prunes the other install folders and returns the new folder. Unsafe and link entries are named
// on standard error and skipped. Main thread.
bw::Result<std::filesystem::path> extract_update(int archive_fd, const std::filesystem::path& shown,
                                                 const std::filesystem::path& app_dir);

}  // namespace bw::infra::updater
