// image_data_url: the page may name any path, so the folder check is made twice, once on the
// words of the path and once on the file it really reaches, and the file is opened without
// following a link that appeared in between.
#include "bw/app/image_data_url.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "bw/infra/storage_root.hpp"

namespace bw::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "data:image/png;base64,";

// The components of a lexically normal path, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The candidate resolved to the real file it names, when that file is a regular file inside the
// real images folder; a link that leads out of the folder does not qualify.
std::optional<fs::path> qualifying_file(const fs::path& candidate, const fs::path& folder) {
  if (!lexically_inside(candidate, folder)) return std::nullopt;
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return std::nullopt;
  const fs::path real = fs::canonical(candidate, error);
  if (error || !lexically_inside(real, real_folder)) return std::nullopt;
  if (!fs::is_regular_file(real, error) || error) return std::nullopt;
  return real;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

std::string system_text(int code) {
  return std::system_category().message(code);
}

// Reads the whole file. The path is already free of links, so O_NOFOLLOW refuses one that was
// put in place of the file since the check.
Result<std::vector<guchar>> read_file(const fs::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (file.get() < 0) {
    if (errno == ELOOP || errno == ENOENT) return fail("image not found");
    return fail(system_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("image not found");
  std::vector<guchar> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<guchar, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return bytes;
}

// Appends the standard padded Base64 of `bytes` to `out`, without line breaks, encoding straight
// into the answer's buffer.
void append_base64(std::string& out, const std::vector<guchar>& bytes) {
  const std::size_t start = out.size();
  // GLib's bound for one step plus the closing bytes.
  out.resize(start + (bytes.size() / 3 + 1) * 4 + 4);
  auto* target = reinterpret_cast<gchar*>(out.data() + start);
  gint state = 0;
  gint save = 0;
  gsize written = g_base64_encode_step(bytes.data(), bytes.size(), FALSE, target, &state, &save);
  written += g_base64_encode_close(FALSE, target + written, &state, &save);
  out.resize(start + written);
}

Result<std::string> build(std::string_view image_path, bool quoted) {
  // A NUL would cut the name short on its way to the system.
  if (image_path.find('\0') != std::string_view::npos) return fail("image not found");
  const fs::path folder = infra::images_dir();
  const fs::path picture{std::string(image_path)};
  std::optional<fs::path> chosen = qualifying_file(thumbnail_path(picture), folder);
  if (!chosen) chosen = qualifying_file(picture, folder);
  if (!chosen) return fail("image not found");
  auto bytes = read_file(*chosen);
  if (!bytes) return fail(std::move(bytes.error()));
  std::string answer;
  answer.reserve(kPrefix.size() + bytes->size() / 3 * 4 + 8);
  if (quoted) answer += '"';
  answer += kPrefix;
  append_base64(answer, *bytes);
  if (quoted) answer += '"';
  return answer;
}

}  // namespace

fs::path thumbnail_path(const fs::path& picture) {
  fs::path thumbnail = picture;
  thumbnail.replace_extension("thumb.png");
  return thumbnail;
}

bool lexically_inside(const fs::path& path, const fs::path& folder) {
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  const auto folder_parts = components(folder);
  const auto path_parts = components(path);
  if (folder_parts.empty() || path_parts.size() < folder_parts.size()) return false;
  for (std::size_t i = 0; i < folder_parts.size(); ++i) {
    if (path_parts[i] != folder_parts[i]) return false;
  }
  return true;
}

Result<std::string> image_data_url(std::string_view image_path) {
  return build(image_path, false);
}

Result<std::string> image_data_url_json(std::string_view image_path) {
  return build(image_path, true);
}

}  // namespace bw::app
