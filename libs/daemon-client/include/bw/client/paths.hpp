// Where the daemon link looks for the daemon: its socket, its executable and the install marker.
#pragma once

#include "bw/infra/path.hpp"

namespace bw::client {

using bw::infra::bootstrap_lock_path;
using bw::infra::daemon_executable_path;
using bw::infra::daemon_socket_path;

}  // namespace bw::client
