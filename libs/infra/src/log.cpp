// The suite's daily log: one append-mode open, one write and one close per line.
#include "bw/infra/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bw/infra/private_files.hpp"
#include "bw/infra/storage_root.hpp"
#include "local_time.hpp"
#include "log_escape.hpp"
#include "log_file.hpp"
#include "log_retention.hpp"

namespace bw::infra {
namespace {

std::once_flag g_name_once;
std::string g_name;
std::atomic<bool> g_name_set{false};

// The level as the line shows it, for the levels the suite writes; none for any other text.
std::optional<std::string_view> known_level(std::string_view level) {
  for (std::string_view known : {"INFO", "WARN", "ERROR"}) {
    if (level.size() == known.size() &&
        std::equal(level.begin(), level.end(), known.begin(),
                   [](char a, char b) { return g_ascii_toupper(a) == b; })) {
      return known;
    }
  }
  return std::nullopt;
}

void write_line(std::string_view level, std::string_view tag, std::string_view message) {
  detail::LocalStamp now = detail::local_now();
  const std::string file_name = now.date + ".log";
  std::string line =
      fmt::format("{} [{}][{}][{}] {}\n", now.time_of_day, level, app_name(), tag, message);
  const int fd = detail::open_log_file(storage_root().c_str(), file_name.c_str());
  if (fd < 0) return;  // no folder, no room, no right, or a link: the line is lost
  while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

std::string_view app_name() noexcept {
  return g_name_set.load(std::memory_order_acquire) ? std::string_view(g_name) : "Unknown";
}

void continue_logging(std::string_view name) {
  std::call_once(g_name_once, [&] {
    g_name = name;
    g_name_set.store(true, std::memory_order_release);
  });
}

void init_logging(std::string_view name) {
  continue_logging(name);
  std::filesystem::path folder = log_dir();
  // The log names what was copied from where: owner-only, and files of older versions tightened.
  // A refused folder (a link, another user's) is neither tightened nor pruned; the reason goes
  // to stderr, since the log may be where it cannot be written.
  bw::Status usable = ensure_storage_root();
  if (usable) usable = ensure_private_dir(folder);
  if (usable) {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      make_owner_only(item.path());
    }
    detail::prune_logs(folder, detail::log_cutoff_name(std::chrono::system_clock::now()));
  } else {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(),
                 usable.error().c_str());
  }
  log_info("rs", fmt::format("--- {} started ---", name));
}

void log_line(std::string_view level, std::string_view tag, std::string_view message) noexcept {
  try {
    if (auto known = known_level(level)) {
      write_line(*known, tag, detail::log_escape(message));
    } else {
      write_line(
          "ERROR", tag,
          fmt::format("(level \"{}\") {}", detail::log_escape(level), detail::log_escape(message)));
    }
  } catch (...) {  // out of memory: the line is lost
  }
}

void log_verbatim(std::string_view level, std::string_view tag, std::string_view message) noexcept {
  try {
    write_line(known_level(level).value_or("ERROR"), tag, message);
  } catch (...) {
  }
}

void log_info(std::string_view tag, std::string_view message) noexcept {
  log_line("info", tag, message);
}

void log_error(std::string_view tag, std::string_view message) noexcept {
  log_line("error", tag, message);
}

void report_error(EventSink& sink, std::string_view message) noexcept {
  log_error("rs", message);
  try {
    std::string payload =
        nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    sink.emit(kErrorEvent, payload);
  } catch (...) {
  }
}

}  // namespace bw::infra
