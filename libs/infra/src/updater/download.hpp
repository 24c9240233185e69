// Downloads the published update archive and its signature.
#pragma once

#include <filesystem>
#include <string>

#include "bw/infra/result.hpp"
#include "updater/fs_util.hpp"
#include "updater/settings.hpp"

namespace bw::infra::updater {

// A downloaded archive, open and already deleted: nothing of it stays on disk whatever happens
// next, and the bytes whose signature is checked are the ones unpacked.
struct DownloadedArchive {
  UniqueFd file;
  std::filesystem::path path;  // the name it was written under, for messages
};

// The archive's file name, {exe_stem}Linux.zip. Pure.
std::string archive_file_name(const std::string& exe_stem);

// {downloads_base_url}/{app_name}/{archive_file_name}: always the newest build. Pure.
std::string archive_address(const Settings& settings, const std::string& app_name,
                            const std::string& exe_stem);

// GETs the archive, at most the archive limit of it, into a new owner-only file
// "bw-update-<uuid>.zip" in the temporary folder that is deleted as soon as it is open. Main
// thread.
bw::Result<DownloadedArchive> download_update(const Settings& settings, const std::string& address);

// GETs the archive's minisign signature, "<address>.minisig", at most the signature limit of it,
// into memory. Main thread.
bw::Result<std::string> download_signature(const Settings& settings, const std::string& address);

}  // namespace bw::infra::updater
