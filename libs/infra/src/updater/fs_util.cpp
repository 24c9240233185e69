// Install ids, whole writes and bounded reads.
#include "updater/fs_util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../uuid.hpp"

namespace bw::infra::updater {

// Makes and checks install ids, writes a whole buffer to a descriptor, reads a file up to a limit
// and trims white space; the functions share no state and need no order of calls. trim_blanks
// returns a view into its argument, so that text must outlive the result.
std::string new_install_id() {
  return new_uuid();
}

bool is_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Positions 8, 13, 18 and 23 hold the hyphens of the 8-4-4-4-12 groups; upper-case digits are
    // refused, so "A" anywhere fails.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (hyphen_place ? c != '-' : !hex) return false;
  }
  return true;
}

bw::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return bw::fail(std::strerror(errno));
    }
    // A short write only shortens the view, and the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<BoundedText> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  BoundedText result;
  // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
  std::string buffer(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // For example, a limit of 256 and a 300-byte file fill 257 bytes, so whole is false and text
  // keeps the first 256.
  result.whole = filled <= limit;
  buffer.resize(std::min(filled, limit));
  result.text = std::move(buffer);
  return result;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot give npos here, since find_first_not_of already found a non-blank.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace bw::infra::updater
