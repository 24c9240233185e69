// What a published release must be before it is installed: signed for this program, this version
// and this archive, not older than the running build, and not refused a short while ago.
#pragma once

#include <chrono>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bw::infra::updater {

// The trusted comment every release is signed with, the one form the updater accepts:
// "program=<app name> version=<version> file=<archive file name>", single blanks between. Pure.
std::string release_comment(std::string_view app_name, std::string_view version,
                            std::string_view archive_file);

// Orders versions of dot-separated decimal numbers ("2.0.10" after "2.0.9"; "2.1" equals
// "2.1.0"); nothing when either is not of that form. Pure.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// Why the published `remote` version is not to be installed over the build's `own`, in the words
// of the updater's messages, or nothing: it is older, or not a version number, when it differs
// from `own`; or it was refused (remember_refused) less than `retry` ago. Any thread.
std::optional<std::string> refusal(const std::filesystem::path& app_dir, std::string_view own,
                                   std::string_view remote, std::chrono::seconds retry);

// Notes in app_dir that the published `version` was refused, so that the next starts do not
// download it again; failures are ignored. Any thread.
void remember_refused(const std::filesystem::path& app_dir, std::string_view version);

// Forgets the refused version once an update was installed. Any thread.
void forget_refused(const std::filesystem::path& app_dir);

}  // namespace bw::infra::updater
