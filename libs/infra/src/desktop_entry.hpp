// Desktop Entry files: their text, quoted as the Desktop Entry Specification requires, and their
// atomic writing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::infra {

// The Exec value that runs `exe` with no arguments: the path double-quoted with the double quote,
// back quote, dollar sign and backslash escaped, % doubled, then the file's string escapes. Pure.
std::string desktop_exec_value(const std::filesystem::path& exe);

// A string value with the file's escapes: \ as \\, line breaks and tabs as \n, \r, \t. Pure.
std::string desktop_string_value(std::string_view text);

// Where an entry is put; a new entry's keys depend on it.
enum class EntryPlace { Desktop, Menu, Autostart };

// The entry named `name` for `exe` as it is written over `existing`, the file's current text
// (empty when there is none). The program owns Exec, Path and Icon and sets them; every other
// key, comment and translation of an existing entry stays as GLib's key-file reader read it (the
// user's Hidden, NoDisplay or X-GNOME-Autostart-enabled among them), save a Comment that earlier
// versions wrote. Text that is not a key file with a [Desktop Entry] group gives a new entry.
// Pure.
std::string desktop_entry_text(std::string_view existing, EntryPlace place, std::string_view name,
                               const std::filesystem::path& exe, const std::filesystem::path& icon);

// Replaces `target` through a temporary file in its folder, fsync and rename, with `mode`.
// Fails with "could not write {}: {}". Any thread.
bw::Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                             unsigned mode);

}  // namespace bw::infra
