// Install ids and whole writes.
#include "updater/fs_util.hpp"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

#include "../uuid.hpp"

namespace bw::infra::updater {

std::string new_install_id() {
  return new_uuid();
}

bw::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return bw::fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace bw::infra::updater
