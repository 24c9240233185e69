// Desktop Entry text and files.
#include "desktop_entry.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

namespace bw::infra {

std::string desktop_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_exec_value(const std::filesystem::path& exe) {
  // Always quoted: the path may hold blanks or any reserved character.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return desktop_string_value(quoted);
}

std::string desktop_entry_text(std::string_view name, const std::filesystem::path& exe,
                               const std::filesystem::path& icon) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name={}\n"
      "Comment=Clipboard history\n"
      "Exec={}\n"
      "Path={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Utility;\n"
      "StartupNotify=true\n",
      desktop_string_value(name), desktop_exec_value(exe),
      desktop_string_value(exe.parent_path().string()), desktop_string_value(icon.string()));
}

bw::Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                             unsigned mode) {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  auto temp = target;
  temp += fmt::format(".tmp-{}-{}", ::getpid(), text);
  auto failed = [&](int error) {
    ::unlink(temp.c_str());
    return bw::fail(fmt::format("could not write {}: {}", target.string(), std::strerror(error)));
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return bw::fail(fmt::format("could not write {}: {}", target.string(), std::strerror(errno)));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace bw::infra
