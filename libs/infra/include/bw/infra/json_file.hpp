// The atomic JSON file writer: a reader sees the old file or the new one, never half of one.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>

#include "bw/infra/result.hpp"

namespace bw::infra {

// Replaces `target` whole with `value` as JSON indented by two blanks, without a final line
// feed, through "<target>.tmp-<pid>-<uuid>" in the same folder, fsync and rename, so a reader
// sees the old file or the new one and never a half-written one. Creates missing parent folders.
// The file is readable and writable by its owner only, whatever the umask.
// Fails with "could not write <target>: <reason>". Any thread; callers serialise writes of the
// same target.
bw::Status write_json_atomic(const std::filesystem::path& target, const nlohmann::json& value);

}  // namespace bw::infra
