// Ends and starts program copies: the processes of this user are found through /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::infra::updater {

// The ids of this user's processes whose executable's file name is `exe_stem`, this process
// excluded. Any thread.
std::vector<pid_t> other_instances(const std::string& exe_stem);

// Ends other_instances(exe_stem) with SIGKILL; failures are ignored. Any thread.
void kill_other_instances(const std::string& exe_stem);

// Starts `exe` with no arguments, this process's working folder, environment and standard
// streams, and neither waits for it nor leaves a zombie behind. Fails with "Failed to launch
// {}: {}". Main thread, before other threads exist.
bw::Status launch_detached(const std::filesystem::path& exe);

// The running executable's path, or nothing. Any thread.
std::optional<std::filesystem::path> running_executable();

}  // namespace bw::infra::updater
