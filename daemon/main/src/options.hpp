// What `brindlewharfd serve` is told: its settings file, then the command line over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "bw/infra/result.hpp"

namespace bw::daemon {

struct DaemonOptions {
  std::size_t history_limit = 1000;
  std::uint32_t list_limit = 500;
  std::chrono::milliseconds idle_timeout{30'000};
  std::uint64_t max_age_days = 0;  // unpinned entries older than this go; 0: none ever do
  // Test and benchmark hook: copies are read from <dir>/captures (a FIFO of JSON lines) instead
  // of the display, and offers are written to <dir>/offers.jsonl.
  std::optional<std::filesystem::path> test_clipboard;
};

// Reads `settings` (a JSON object with "history_limit", "list_limit", "idle_timeout_ms",
// "max_age_days"; all optional) when it exists.
Status read_settings_file(const std::filesystem::path& settings, DaemonOptions& options);

// The arguments after "serve".
Status parse_serve_arguments(std::span<char*> args, DaemonOptions& options);

inline constexpr const char* kUsage =
    "usage: brindlewharfd serve [--history-limit N] [--list-limit N] [--idle-timeout-ms N]\n"
    "       brindlewharfd --version\n";

}  // namespace bw::daemon
