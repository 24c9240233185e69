// Resolves the storage root afresh on every call and names the fixed paths below it.
#include "bw/infra/storage_root.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace bw::infra {
namespace {

constexpr std::string_view kUnresolvable =
    "could not resolve the OS local-data directory for Brindlewharf storage";

// An environment value that names an absolute folder, or nothing. A relative value is ignored as
// the XDG rules ask, so the root never depends on the current directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// The home folder from the password database, for sessions started without HOME.
std::optional<std::filesystem::path> passwd_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> local_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  auto home = absolute_env("HOME");
  if (!home) home = passwd_home();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace

std::filesystem::path storage_root() {
  if (const char* value = std::getenv("BW_DATA_ROOT");
      value != nullptr && value[0] != '\0' && g_utf8_validate(value, -1, nullptr)) {
    return std::filesystem::path(value);
  }
  if (auto data = local_data_dir()) return *data / "Brindlewharf";
  // Nothing can be stored anywhere, not even the log: say why and stop at once.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kUnresolvable.size()), kUnresolvable.data());
  std::_Exit(101);
}

std::filesystem::path app_dir(std::string_view name) {
  return storage_root() / name;
}

std::filesystem::path daemon_socket_path() {
  return storage_root() / "brindlewharfd.sock";
}

std::filesystem::path log_dir() {
  return storage_root() / "logs";
}

std::filesystem::path bootstrap_lock_path() {
  return storage_root() / "bootstrap.lock";
}

std::filesystem::path daemon_executable_path() {
  return storage_root() / "daemon" / "brindlewharfd";
}

std::filesystem::path images_dir() {
  return app_dir("Clipboard") / "images";
}

}  // namespace bw::infra
