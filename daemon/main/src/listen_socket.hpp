// Socket activation: the service manager may create the listening socket at the storage root and
// hand it over when the daemon starts, so clients can connect before the daemon runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// The listening socket handed over by the service manager, or nothing when the daemon was started
// otherwise (by hand, by the window program). A handed-over socket must be one listening Unix
// stream socket bound to `expected`: serving another storage root's socket would show this
// history to clients that asked for another one. Reads and clears LISTEN_PID, LISTEN_FDS and
// LISTEN_FDNAMES, so no process the daemon starts takes them for its own. Main thread, before
// any other thread runs (it changes the environment).
Result<std::optional<int>> handed_over_socket(const std::filesystem::path& expected);

// How many descriptors (from 3 on) the variables hand to process `self`: zero when they are
// absent, name no descriptor or are meant for another process; a failure when they cannot be
// read.
Result<int> handed_over_count(const char* listen_pid, const char* listen_fds, pid_t self);

// True when `fd` is a Unix stream socket that listens and is bound to `path`.
bool is_listening_unix_socket(int fd, const std::filesystem::path& path);

}  // namespace bw::daemon
