// A file's creation time: its birth time where the file system keeps one, else its modification.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace bw::infra::updater {

// Nothing when the file's information cannot be read. Any thread.
std::optional<std::chrono::system_clock::time_point> creation_time(
    const std::filesystem::path& path);

}  // namespace bw::infra::updater
