// Which daily log files are old enough to delete.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw::infra::detail {

// "<local date 14 days before now>.log": every log file whose name sorts before it is deleted.
std::string log_cutoff_name(std::chrono::system_clock::time_point now);

// Deletes the files in `folder` whose names end in ".log" and sort before `cutoff_name` byte by
// byte; other entries, folders and failures are left alone. Any thread.
void prune_logs(const std::filesystem::path& folder, std::string_view cutoff_name) noexcept;

}  // namespace bw::infra::detail
