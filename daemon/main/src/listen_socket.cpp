// The sockets of socket activation come as descriptors from 3 on, named by LISTEN_FDS and
// LISTEN_PID; libsystemd reads and clears those variables.
#include "listen_socket.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstring>

namespace bw::daemon {

Result<std::optional<int>> handed_over_socket(const std::filesystem::path& expected) {
  const int count = ::sd_listen_fds(1);
  if (count < 0) {
    return fail(fmt::format("cannot read the sockets handed over by the service manager: {}",
                            std::strerror(-count)));
  }
  if (count == 0) return std::optional<int>{};
  const int fd = SD_LISTEN_FDS_START;
  if (count > 1) {
    for (int extra = fd; extra < fd + count; ++extra) ::close(extra);
    return fail(fmt::format(
        "the service manager handed over {} sockets; brindlewharfd listens on one", count));
  }
  const int matches = ::sd_is_socket_unix(fd, SOCK_STREAM, 1, expected.c_str(), 0);
  if (matches <= 0) {
    ::close(fd);
    return fail(fmt::format(
        "the socket handed over by the service manager is not one listening at {}; its unit "
        "and the storage root disagree",
        expected.string()));
  }
  return std::optional<int>{fd};
}

}  // namespace bw::daemon
