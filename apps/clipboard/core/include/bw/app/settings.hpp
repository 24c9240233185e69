// The program's one setting, the summon accelerator, kept in R/Clipboard/settings.json.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::app {

inline constexpr std::string_view kDefaultShortcut = "CmdOrCtrl+Shift+V";

struct Settings {
  std::string shortcut{kDefaultShortcut};
  bool operator==(const Settings&) const = default;
};

// Parses the settings file's text. Accepts one JSON object with white space around it; keys other
// than "shortcut" are skipped. Anything else (trailing text, "shortcut" twice or not a string,
// invalid UTF-8, not an object) gives the defaults. Pure.
Settings parse_settings(std::string_view text);

// Reads the settings file; a missing or unreadable file gives the defaults. Never fails.
// Main thread (the only reader and writer of the file).
Settings load_settings();

// Replaces the settings file whole through a temporary file and a rename, writing only
// "shortcut". Fails with "could not write <path>: <reason>". Main thread.
Status save_settings(const Settings& settings);

}  // namespace bw::app
