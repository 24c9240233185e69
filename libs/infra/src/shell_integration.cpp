// Desktop, menu and autostart entries for the installed copy, written as Desktop Entry files.
#include "bw/infra/shell_integration.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <system_error>

#include "bw/infra/crash_reporter.hpp"
#include "bw/infra/glib_owners.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/storage_root.hpp"
#include "desktop_entry.hpp"
#include "updater/process.hpp"

namespace bw::infra {
namespace {

bool is_folder(const std::optional<std::filesystem::path>& path) {
  std::error_code ignored;
  return path && std::filesystem::is_directory(*path, ignored);
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return (a.lexically_normal() / "") == (b.lexically_normal() / "");
}

bool lies_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto it = path.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return it != path.end();
}

// Points the entry at `path` at `exe`, keeping what the user or the desktop put into it.
bw::Status write_entry(const std::filesystem::path& path, EntryPlace place, const std::string& name,
                       const std::filesystem::path& exe, const std::filesystem::path& icon,
                       unsigned mode) {
  std::string existing;
  GErrorPtr error;
  GCharPtr text;
  gsize length = 0;
  if (g_file_get_contents(path.c_str(), out(text), &length, out(error))) {
    existing.assign(text.get(), length);
  } else if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    // What cannot be read is not replaced: it may hold the user's choices.
    return bw::fail(
        fmt::format("could not read {}: {}", path.string(), error_text(error, "unreadable")));
  }
  return write_file_atomic(path, desktop_entry_text(existing, place, name, exe, icon), mode);
}

bw::Status write_autostart_entry(const std::string& name, const std::filesystem::path& exe,
                                 const std::filesystem::path& icon, const ShellFolders& folders) {
  if (!folders.autostart) return bw::fail("could not resolve the login-items directory");
  std::error_code error;
  std::filesystem::create_directories(*folders.autostart, error);
  if (error) {
    return bw::fail(
        fmt::format("couldn't create {}: {}", folders.autostart->string(), error.message()));
  }
  if (!exe.has_parent_path()) return bw::fail("executable has no parent directory");
  return write_entry(*folders.autostart / (name + ".desktop"), EntryPlace::Autostart, name, exe,
                     icon, 0600);
}

// The icon beside the installed executable, written once per install folder.
std::filesystem::path ensure_icon(const std::filesystem::path& exe, const std::string& name,
                                  std::span<const std::uint8_t> png) {
  auto icon = exe.parent_path() / (name + ".png");
  std::error_code ignored;
  if (!png.empty() && !std::filesystem::exists(icon, ignored)) {
    // A missing icon leaves a generic one in the menu; the entries are written all the same.
    (void)write_file_atomic(icon, {reinterpret_cast<const char*>(png.data()), png.size()}, 0600);
  }
  return icon;
}

}  // namespace

ShellFolders user_shell_folders() {
  ShellFolders folders;
  // A desktop folder set to the home folder is how user-dirs.dirs says there is no desktop:
  // an entry there would be an executable file among the user's own.
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop != nullptr && !same_folder(desktop, g_get_home_dir())) {
    folders.desktop = std::filesystem::path(desktop);
  }
  if (const char* data = g_get_user_data_dir()) {
    folders.applications = std::filesystem::path(data) / "applications";
  }
  if (const char* config = g_get_user_config_dir()) {
    folders.autostart = std::filesystem::path(config) / "autostart";
  }
  return folders;
}

void refresh_shortcuts(const std::string& name, const std::filesystem::path& exe,
                       const std::filesystem::path& icon, const ShellFolders& folders) {
  auto failed = [](const std::string& text) {
    log_error("rs", fmt::format("shortcut update failed: {}", text));
  };
  if (!exe.has_parent_path()) return failed("no parent dir");
  const auto file = name + ".desktop";
  // A desktop folder that the XDG rules name but that does not exist is not created.
  if (is_folder(folders.desktop)) {
    // Executable, so that desktops run the entry instead of opening it as text.
    if (auto written =
            write_entry(*folders.desktop / file, EntryPlace::Desktop, name, exe, icon, 0700);
        !written) {
      return failed(written.error());
    }
  }
  if (is_folder(folders.applications)) {
    if (auto written =
            write_entry(*folders.applications / file, EntryPlace::Menu, name, exe, icon, 0600);
        !written) {
      failed(written.error());
    }
  }
}

void refresh_autostart(const std::string& name, const std::filesystem::path& exe,
                       const std::filesystem::path& icon, const ShellFolders& folders) {
  std::error_code error;
  // Starting at log-in is the user's choice: an entry is only ever rewritten, never created.
  if (!folders.autostart ||
      !std::filesystem::exists(*folders.autostart / (name + ".desktop"), error)) {
    return;
  }
  if (auto written = write_autostart_entry(name, exe, icon, folders); !written) {
    log_error("rs", fmt::format("autostart refresh failed: {}", written.error()));
  }
}

void setup_shell_integration(std::string_view app_name, std::shared_ptr<EventSink> sink,
                             std::span<const std::uint8_t> icon_png) {
  install_crash_reporter(std::move(sink));
  const auto exe = updater::running_executable();
  if (!exe) return;
  std::error_code error;
  const auto root = std::filesystem::weakly_canonical(storage_root(), error);
  if (error || !lies_below(*exe, root)) return;  // not an installed copy
  auto stem = exe->stem();
  std::string name = stem.string();
  if (!g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) {
    name = std::string(app_name);
  }
  const auto icon = ensure_icon(*exe, name, icon_png);
  const auto folders = user_shell_folders();
  refresh_shortcuts(name, *exe, icon, folders);
  refresh_autostart(name, *exe, icon, folders);
}

}  // namespace bw::infra
