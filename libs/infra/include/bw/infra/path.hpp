// The storage root of the Brindlewharf suite and the fixed paths below it, the atomic JSON
// file writer and the accelerator normaliser.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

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

// Creates the storage root when missing (mode 0700; the folders above it as usual), tightens an
// existing one to 0700 and refuses one owned by another user with "the storage root <R> belongs
// to another user (uid <N>); not using it". Any thread.
bw::Status ensure_storage_root();

// The same for a folder below the root: every folder it creates is 0700 from the start, an
// existing one is tightened, one of another user is refused. Any thread.
bw::Status ensure_private_dir(const std::filesystem::path& dir);

// Takes the group's and others' rights off an existing file (a file made by an older version).
void make_owner_only(const std::filesystem::path& file) noexcept;

// Replaces `target` whole with `value` as JSON indented by two blanks, without a final line
// feed, through "<target>.tmp-<pid>-<uuid>" in the same folder, fsync and rename, so a reader
// sees the old file or the new one and never a half-written one. Creates missing parent folders.
// The file is readable and writable by its owner only, whatever the umask.
// Fails with "could not write <target>: <reason>". Any thread; callers serialise writes of the
// same target.
bw::Status write_json_atomic(const std::filesystem::path& target, const nlohmann::json& value);

// Lower-cases an accelerator text, splits it at every "+", trims each piece, maps the modifier
// synonyms (option/opt -> alt, cmd/win/meta/command/windows -> super, control -> ctrl) and joins
// the pieces with "+" again. Empty pieces are kept so the parser can reject them. Pure.
std::string normalize_accelerator(std::string_view text);

}  // namespace bw::infra
