// Ends and starts program copies: the processes of this user are found through /proc and ended
// through pidfds.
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

// Ends `pid` with SIGKILL through a pidfd, once that is held, if the process it names is still
// this user's and its executable's file name still `exe_stem`; true when the signal went out. A
// number that meanwhile belongs to another process is left alone. Any thread.
bool end_instance(pid_t pid, const std::string& exe_stem);

// end_instance for each of other_instances(exe_stem); failures are ignored. Any thread.
void kill_other_instances(const std::string& exe_stem);

// Starts `exe` with no arguments, this process's working folder, environment and standard
// streams, and neither waits for it nor leaves a zombie behind. Fails with "Failed to launch
// {}: {}". Main thread, before other threads exist.
bw::Status launch_detached(const std::filesystem::path& exe);

// The running executable's path, or nothing. Any thread.
std::optional<std::filesystem::path> running_executable();

}  // namespace bw::infra::updater
