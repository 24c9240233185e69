// Folders and files under the storage root that only their owner may read: the clipboard history
// holds passwords and private text, whatever the umask.
#pragma once

#include <filesystem>

#include "bw/infra/result.hpp"

namespace bw::infra {

// Creates the storage root when missing (mode 0700; the folders above it as usual), tightens an
// existing one to 0700 and refuses one owned by another user with "the storage root <R> belongs
// to another user (uid <N>); not using it". The root may be a link. Any thread.
bw::Status ensure_storage_root();

// The same for a folder below the root: every folder it creates is 0700 from the start, an
// existing one is tightened, one of another user is refused, and so is a link on the way down
// from the root ("the folder <F> is a symbolic link; not using it"). For a folder outside the
// root only its last component must not be a link. Any thread.
bw::Status ensure_private_dir(const std::filesystem::path& dir);

// Takes the group's and others' rights off an existing file of this user (a file made by an
// older version). A link is left alone, and so is its target. Any thread.
void make_owner_only(const std::filesystem::path& file) noexcept;

}  // namespace bw::infra
