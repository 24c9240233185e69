// Starting the daemon: the install-marker check and launching its executable.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "bw/infra/result.hpp"

namespace bw::client {

// Whether a bootstrap lock last modified at `modified` means an install is running at `now`:
// modified at most 59 whole seconds ago. A time in the future does not count. Pure.
bool install_in_progress(std::filesystem::file_time_type modified,
                         std::filesystem::file_time_type now);

// Fails with "daemon install in progress" while the bootstrap lock is fresh and starts nothing;
// otherwise spawn_daemon(). A short blocking step. Any thread.
bw::Status ensure_daemon_started();

// Starts daemon_executable_path() with the one argument "serve" in a session of its own, its
// standard streams on /dev/null, inheriting no other descriptor; it is not waited for and
// leaves no zombie behind. Fails with "spawning daemon failed: {}" and the system's text when
// it cannot be started, or with the reason it is not run ("<path> belongs to another user
// (uid N); not running it", "... is writable by other users (mode 0775) ...", "... is a
// symbolic link ...") when the program or its folder may be changed by anyone but the user (or
// root). A short blocking step. Any thread.
bw::Status spawn_daemon();

}  // namespace bw::client
