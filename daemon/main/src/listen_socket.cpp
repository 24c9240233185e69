// The sockets of socket activation come as descriptors from 3 on: LISTEN_FDS says how many and
// LISTEN_PID which process they are for, since the variables would otherwise pass to every child
// of the process they were set for.
#include "listen_socket.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bw::daemon {
namespace {

constexpr int kFirstHandedOverFd = 3;

std::string cannot_read(int error) {
  return fmt::format("cannot read the sockets handed over by the service manager: {}",
                     std::strerror(error));
}

// A whole decimal number and nothing else.
std::optional<long long> whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int socket_option(int fd, int option) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &size) != 0 || size != sizeof value) return -1;
  return value;
}

}  // namespace

Result<int> handed_over_count(const char* listen_pid, const char* listen_fds, pid_t self) {
  if (listen_pid == nullptr) return 0;
  const auto pid = whole_number(listen_pid);
  if (!pid || *pid <= 0) return fail(cannot_read(EINVAL));
  if (*pid != self) return 0;
  if (listen_fds == nullptr) return 0;
  const auto count = whole_number(listen_fds);
  if (!count || *count < 0 || *count > INT_MAX - kFirstHandedOverFd) {
    return fail(cannot_read(EINVAL));
  }
  return static_cast<int>(*count);
}

bool is_listening_unix_socket(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (socket_option(fd, SO_TYPE) != SOCK_STREAM || socket_option(fd, SO_ACCEPTCONN) != 1) {
    return false;
  }
  sockaddr_un address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  if (address.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path)) return false;
  // A path socket's name runs to its NUL, which the kernel may leave out when the path fills
  // sun_path; an abstract or unnamed one never equals a path.
  const std::size_t room =
      std::min<std::size_t>(size, sizeof address) - offsetof(sockaddr_un, sun_path);
  const std::string_view bound(address.sun_path, ::strnlen(address.sun_path, room));
  return !bound.empty() && bound == path.native();
}

Result<std::optional<int>> handed_over_socket(const std::filesystem::path& expected) {
  auto count = handed_over_count(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!count) return fail(count.error());
  if (*count == 0) return std::optional<int>{};
  // The descriptors are the daemon's alone: no program it starts may inherit a listening socket.
  for (int fd = kFirstHandedOverFd; fd < kFirstHandedOverFd + *count; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return fail(cannot_read(errno));
  }
  const int fd = kFirstHandedOverFd;
  if (*count > 1) {
    for (int extra = fd; extra < fd + *count; ++extra) ::close(extra);
    return fail(fmt::format(
        "the service manager handed over {} sockets; brindlewharfd listens on one", *count));
  }
  if (!is_listening_unix_socket(fd, expected)) {
    ::close(fd);
    return fail(fmt::format(
        "the socket handed over by the service manager is not one listening at {}; its unit "
        "and the storage root disagree",
        expected.string()));
  }
  return std::optional<int>{fd};
}

}  // namespace bw::daemon
