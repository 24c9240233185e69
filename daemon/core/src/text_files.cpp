// Very large texts on disk.
#include "text_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "image_files.hpp"

namespace bw::daemon {
namespace {

// Owns one descriptor and closes it when it leaves scope, so every early return below closes the
// file. A failed open leaves -1, and then nothing is closed.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string cannot_read(const std::filesystem::path& file, const std::string& why) {
  return fmt::format("cannot read the stored text {}: {}", file.string(), why);
}

// Reads until `length` bytes or the end of the file.
Result<std::size_t> read_at(int fd, char* out, std::size_t length, std::int64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    // pread does not move the descriptor's position, so each pass asks at offset + done for what
    // is still missing. For example, a 10-byte request that first returns 6 then asks for 4 bytes
    // at offset + 6.
    const ssize_t n = ::pread(fd, out + done, length - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      // An interrupted call is retried rather than reported.
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // Zero means the end of the file, so the count returned may be smaller than length.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::filesystem::path text_file_path(const std::filesystem::path& dir, std::int64_t id) {
  return dir / fmt::format("{}.txt", id);
}

Status write_text_file(const std::filesystem::path& target, std::string_view text) {
  return write_file_atomic(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::string> read_text_file(const std::filesystem::path& file, std::int64_t bytes) {
  // With O_NOFOLLOW, a symbolic link at this path fails to open instead of being followed.
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (f.fd < 0) return fail(cannot_read(file, std::strerror(errno)));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail(cannot_read(file, std::strerror(errno)));
  // The size recorded with the row must match the file before anything is read, so a shorter or
  // longer file is refused.
  if (st.st_size != bytes) {
    return fail(cannot_read(
        file, fmt::format("it holds {} bytes instead of {}", std::int64_t{st.st_size}, bytes)));
  }
  // Read into uninitialised room: zeroing 100 MB first would cost as much as reading it.
  std::string out;
  std::string error = "it ended early";
  // The lambda's return value is the length kept. A failed read keeps 0 and records its error. A
  // short read keeps fewer bytes and leaves "it ended early". Either way the size check below
  // catches it.
  out.resize_and_overwrite(static_cast<std::size_t>(bytes), [&](char* p, std::size_t n) {
    auto got = read_at(f.fd, p, n, 0);
    if (!got) error = got.error();
    return got ? *got : 0;
  });
  if (out.size() != static_cast<std::size_t>(bytes)) return fail(cannot_read(file, error));
  return out;
}

Result<std::string> read_text_slice(const std::filesystem::path& file, std::int64_t offset,
                                    std::size_t length) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (f.fd < 0) return fail(cannot_read(file, std::strerror(errno)));
  // No size check here: the zero-filled buffer is cut to what was read, so an offset past the end
  // yields an empty string.
  std::string out(length, '\0');
  auto got = read_at(f.fd, out.data(), length, offset);
  if (!got) return fail(cannot_read(file, got.error()));
  out.resize(*got);
  return out;
}

}  // namespace bw::daemon
