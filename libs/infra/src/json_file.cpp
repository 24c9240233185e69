// Replaces a JSON file whole through a temporary file and a rename.
#include "bw/infra/json_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "uuid.hpp"

namespace bw::infra {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Writes all bytes to a new file and flushes them to the disk before it is closed.
std::error_code write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
  // Owner-only whatever the umask: settings and state files are nobody else's business.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  ::fchmod(fd, 0600);
  std::error_code error;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!error && ::fsync(fd) != 0) error = last_error();
  if (::close(fd) != 0 && !error) error = last_error();
  return error;
}

// Makes the rename itself durable. A failure here cannot undo the rename, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bw::Status write_json_atomic(const std::filesystem::path& target, const nlohmann::json& value) {
  auto failed = [&](std::string_view reason) {
    return bw::fail(fmt::format("could not write {}: {}", target.string(), reason));
  };

  std::string bytes;
  try {
    bytes = value.dump(2);
  } catch (const nlohmann::json::exception& e) {  // a text that is not UTF-8
    return failed(e.what());
  }

  std::filesystem::path temp = target;
  temp += fmt::format(".tmp-{}-{}", ::getpid(), new_uuid());
  std::filesystem::path parent = target.parent_path();

  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return failed(error.message());

  error = write_file_synced(temp, bytes);
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = last_error();
  if (error) {
    // Never leave a partly written temporary file behind; the target is still the old one.
    ::unlink(temp.c_str());
    return failed(error.message());
  }
  sync_folder(parent);
  return {};
}

}  // namespace bw::infra
