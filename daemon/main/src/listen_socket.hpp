// Socket activation: the service manager may create the listening socket at the storage root and
// hand it over when the daemon starts, so clients can connect before the daemon runs.
#pragma once

#include <filesystem>
#include <optional>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// The listening socket handed over by the service manager, or nothing when the daemon was started
// otherwise (by hand, by the window program). A handed-over socket must be one listening Unix
// stream socket bound to `expected`: serving another storage root's socket would show this
// history to clients that asked for another one.
Result<std::optional<int>> handed_over_socket(const std::filesystem::path& expected);

}  // namespace bw::daemon
