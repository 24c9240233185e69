// What `brindlewharfd serve` is told: its settings file, then the command line over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bw/daemon/port_options.hpp"
#include "bw/infra/result.hpp"

namespace bw::daemon {

struct DaemonOptions {
  std::size_t history_limit = 1000;
  std::uint32_t list_limit = 500;
  std::chrono::milliseconds idle_timeout{30'000};
  // A text its program clears this soon after copying it is taken for a password and forgotten
  // (X11); zero: never.
  std::chrono::seconds forget_cleared_after{120};
  // On Wayland a clear and an exit look the same: when set, an emptied clipboard whose newest
  // entry is younger than forget_cleared_after is left empty instead of offering that entry again.
  bool wayland_empty_is_clear = false;
  // Programs whose copies are never stored (matched against every name the copying program goes
  // by; X11 only).
  std::vector<std::string> ignore_programs;
  // Also record the primary selection (what is selected, with no copy made); never put back.
  bool watch_primary = false;
  // The paste keys of programs by window class, before the port's own list of terminals.
  std::map<std::string, PasteKeys> paste_keys;
  std::uint64_t max_age_days = 0;  // unpinned entries older than this go; 0: none ever do
  // Test and benchmark hook: copies are read from <dir>/captures (a FIFO of JSON lines) instead
  // of the display, and offers (and their withdrawals) are written to <dir>/offers.jsonl.
  std::optional<std::filesystem::path> test_clipboard;
};

// Reads `settings` (a JSON object; every key optional, see daemon/README.md) when it exists. A
// value that is not what its key takes leaves that key at its default; each such value, each
// unknown key and a file that is not a JSON object give one readable note, returned in order.
std::vector<std::string> read_settings_file(const std::filesystem::path& settings,
                                            DaemonOptions& options);

// The arguments after "serve".
Status parse_serve_arguments(std::span<char*> args, DaemonOptions& options);

inline constexpr const char* kUsage =
    "usage: brindlewharfd serve [--history-limit N] [--list-limit N] [--idle-timeout-ms N]\n"
    "       brindlewharfd --version\n";

}  // namespace bw::daemon
