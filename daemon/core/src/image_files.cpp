// Picture files: written whole or not at all.
#include "image_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace bw::daemon {

std::optional<PictureSize> png_size(std::span<const std::uint8_t> png) {
  static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                         '\r', '\n', 0x1a, '\n'};
  // Signature, then the IHDR chunk: length (4), "IHDR" (4), width (4), height (4).
  if (png.size() < 24 || !std::equal(signature.begin(), signature.end(), png.begin()) ||
      std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto be32 = [&](std::size_t at) {
    return (std::int64_t{png[at]} << 24) | (std::int64_t{png[at + 1]} << 16) |
           (std::int64_t{png[at + 2]} << 8) | std::int64_t{png[at + 3]};
  };
  return PictureSize{be32(16), be32(20)};
}

Status write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  std::string temp = target.string() + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return fail(fmt::format("cannot write {}: {}", target.string(), std::strerror(errno)));
  auto failed = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot write {}: {}", target.string(), std::strerror(err)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot write {}: {}", target.string(), std::strerror(err)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(fmt::format("cannot write {}: {}", target.string(), std::strerror(err)));
  }
  // The new name lives in the folder: until the folder is synced a power cut can lose the file
  // whose entry has committed.
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) {
    const int err = errno;
    if (dir >= 0) ::close(dir);
    return fail(fmt::format("cannot write {}: {}", target.string(), std::strerror(err)));
  }
  ::close(dir);
  return {};
}

}  // namespace bw::daemon
