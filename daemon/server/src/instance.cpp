// Instance lock and the blocking ping a second daemon uses to find the first.
#include "bw/daemon/instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bw/protocol/codec.hpp"

namespace bw::daemon {

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(
    const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(fmt::format("cannot open {}: {}", lock_file.string(), std::strerror(errno)));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return fail(fmt::format("cannot lock {}: {}", lock_file.string(), std::strerror(err)));
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint32_t> ping_daemon(const std::filesystem::path& socket_path,
                                  std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return fail(std::strerror(errno));
  }
  const std::string ping = protocol::encode_request(protocol::request::Ping{});
  if (::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ping.size())) {
    return fail(std::strerror(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  char chunk[512];
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("no answer to ping");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return fail("the daemon closed the connection");
    line.append(chunk, static_cast<std::size_t>(n));
    if (line.size() > 4096) return fail("answer to ping too long");
  }
  auto response = protocol::decode_response(line.substr(0, line.find('\n')));
  if (!response) return fail(response.error());
  if (auto* pong = std::get_if<protocol::response::Pong>(&*response)) return pong->version;
  return fail("unexpected response to ping: " + protocol::describe_response(*response));
}

}  // namespace bw::daemon
