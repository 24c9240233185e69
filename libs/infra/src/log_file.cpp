// The log file reached from the root one descriptor at a time, with open and openat alone.
#include "log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace bw::infra::detail {

int open_log_file(const char* root, const char* file_name) noexcept {
  const int root_fd = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return -1;
  // The folder log_dir() names.
  const int folder = ::openat(root_fd, "logs", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(root_fd);
  if (folder < 0) return -1;
  const int fd = ::openat(folder, file_name,
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  ::close(folder);
  return fd;
}

}  // namespace bw::infra::detail
