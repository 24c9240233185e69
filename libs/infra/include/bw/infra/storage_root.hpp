// The storage root of the Brindlewharf suite and the fixed paths below it.
#pragma once

#include <filesystem>
#include <string_view>

namespace bw::infra {

// The per-user folder every suite program keeps its files under. BW_DATA_ROOT, when present,
// valid UTF-8 and non-empty, is used unchanged; otherwise $XDG_DATA_HOME (absolute) or
// $HOME/.local/share (or the password database's home) followed by "Brindlewharf".
// Resolved afresh on every call; creates nothing. Any thread.
// Ends the process with "could not resolve the OS local-data directory for Brindlewharf storage"
// when no data folder can be named.
std::filesystem::path storage_root();

// storage_root() joined with one path component such as "Clipboard". Creates nothing. Any thread.
std::filesystem::path app_dir(std::string_view name);

// R/brindlewharfd.sock: the daemon's Unix socket. Any thread.
std::filesystem::path daemon_socket_path();

// R/logs: one log file per local day. Any thread.
std::filesystem::path log_dir();

// R/bootstrap.lock: present while a daemon installation is in progress. Any thread.
std::filesystem::path bootstrap_lock_path();

// R/daemon/brindlewharfd: the daemon's executable. Any thread.
std::filesystem::path daemon_executable_path();

// R/Clipboard/images: image files of clipboard entries. Any thread.
std::filesystem::path images_dir();

}  // namespace bw::infra
