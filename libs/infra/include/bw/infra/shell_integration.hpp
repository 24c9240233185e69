// Keeps the user's ways of starting the program (desktop, menu and autostart entries) pointing
// at the installed copy that runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bw/infra/event_sink.hpp"
#include "bw/infra/result.hpp"

namespace bw::infra {

// Where the entries go. A folder that cannot be named is empty.
struct ShellFolders {
  std::optional<std::filesystem::path> desktop;       // the XDG desktop folder, unless home
  std::optional<std::filesystem::path> applications;  // $XDG_DATA_HOME/applications
  std::optional<std::filesystem::path> autostart;     // $XDG_CONFIG_HOME/autostart
};

// The user's folders by the XDG rules (user-dirs.dirs for the desktop, where a desktop set to the
// home folder means none). Main thread.
ShellFolders user_shell_folders();

// Main thread, during window set-up: installs the crash reporter with `sink`, then, when the
// running executable lies below the storage root, writes <stem>.png from `icon_png` beside it if
// missing and refreshes the desktop, menu and autostart entries. Failures are logged, never
// returned.
void setup_shell_integration(std::string_view app_name, std::shared_ptr<EventSink> sink,
                             std::span<const std::uint8_t> icon_png);

// The desktop entry (a desktop-folder one, executable, when the folder exists; the menu one when
// the applications folder exists) of `exe` named `<name>.desktop`, each pointed at `exe` with the
// rest of an existing entry kept; the first failure is logged as "shortcut update failed: {}" and
// stops the rest. Main thread.
void refresh_shortcuts(const std::string& name, const std::filesystem::path& exe,
                       const std::filesystem::path& icon, const ShellFolders& folders);

// Points the autostart entry at `exe` only when one is there, keeping the rest of it (a desktop
// that turned log-in start off wrote Hidden or X-GNOME-Autostart-enabled into it); a failure is
// logged as "autostart refresh failed: {}". Main thread.
void refresh_autostart(const std::string& name, const std::filesystem::path& exe,
                       const std::filesystem::path& icon, const ShellFolders& folders);

}  // namespace bw::infra
