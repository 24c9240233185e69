// Desktop Entry text and files.
#include "desktop_entry.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "bw/infra/glib_owners.hpp"

namespace bw::infra {
namespace {

struct GKeyFileFree {
  void operator()(GKeyFile* keys) const noexcept { g_key_file_free(keys); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileFree>;

}  // namespace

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

std::string desktop_entry_text(std::string_view existing, EntryPlace place, std::string_view name,
                               const std::filesystem::path& exe,
                               const std::filesystem::path& icon) {
  constexpr const char* kGroup = "Desktop Entry";
  GKeyFilePtr keys(g_key_file_new());
  const bool kept =
      g_key_file_load_from_data(
          keys.get(), existing.data(), existing.size(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          nullptr) &&
      g_key_file_has_group(keys.get(), kGroup);
  const std::string name_text(name);
  if (!kept) {
    keys.reset(g_key_file_new());
    g_key_file_set_string(keys.get(), kGroup, "Type", "Application");
    g_key_file_set_string(keys.get(), kGroup, "Version", "1.4");
    g_key_file_set_string(keys.get(), kGroup, "Name", name_text.c_str());
  } else {
    // An entry the user made by hand may lack what every entry needs; what it has stays.
    if (!g_key_file_has_key(keys.get(), kGroup, "Type", nullptr))
      g_key_file_set_string(keys.get(), kGroup, "Type", "Application");
    if (!g_key_file_has_key(keys.get(), kGroup, "Name", nullptr))
      g_key_file_set_string(keys.get(), kGroup, "Name", name_text.c_str());
    // Earlier versions described the program, which its entries do not.
    const GCharPtr comment(g_key_file_get_value(keys.get(), kGroup, "Comment", nullptr));
    if (comment && std::string_view(comment.get()) == "Clipboard history")
      g_key_file_remove_key(keys.get(), kGroup, "Comment", nullptr);
  }
  // The value already carries the file's escapes.
  g_key_file_set_value(keys.get(), kGroup, "Exec", desktop_exec_value(exe).c_str());
  g_key_file_set_string(keys.get(), kGroup, "Path", exe.parent_path().c_str());
  g_key_file_set_string(keys.get(), kGroup, "Icon", icon.c_str());
  if (!kept) {
    // Menus file an entry under its categories; one without any lands in "Other".
    if (place == EntryPlace::Menu)
      g_key_file_set_string(keys.get(), kGroup, "Categories", "Utility;");
    // The window confirms its start to the desktop (GTK does on its first window, and the running
    // copy takes over a second start's confirmation), so the desktop can show the start under
    // way and lets the window that the start brings up take the focus.
    g_key_file_set_boolean(keys.get(), kGroup, "StartupNotify", TRUE);
  }
  gsize length = 0;
  const GCharPtr text(g_key_file_to_data(keys.get(), &length, nullptr));
  return std::string(text.get(), length);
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
