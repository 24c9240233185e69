// The suite's daily log: one append-mode open, one write and one close per line.
#include "bw/infra/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "bw/infra/path.hpp"
#include "local_time.hpp"

namespace bw::infra {
namespace {

constexpr std::chrono::seconds kRetention{1'209'600};  // 14 days

std::once_flag g_name_once;
std::string g_name;
std::atomic<bool> g_name_set{false};

std::string upper_case(std::string_view level) {
  if (g_utf8_validate(level.data(), static_cast<gssize>(level.size()), nullptr)) {
    gchar* upper = g_utf8_strup(level.data(), static_cast<gssize>(level.size()));
    std::string out(upper);
    g_free(upper);
    return out;
  }
  std::string out(level);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Deletes every "*.log" whose name sorts before the cut-off byte by byte. Names are compared as
// raw bytes: bytes that are not UTF-8 are all above ASCII, so they order exactly as their
// replacement characters would. unlink never removes a folder, so a folder of such a name stays.
void prune_logs(const std::filesystem::path& folder, const std::string& cutoff) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string& name = it->path().filename().native();
    if (name.size() > 3 && name.ends_with(".log") && name < cutoff) {
      ::unlink(it->path().c_str());
    }
  }
}

}  // namespace

std::string_view app_name() noexcept {
  return g_name_set.load(std::memory_order_acquire) ? std::string_view(g_name) : "Unknown";
}

void init_logging(std::string_view name) {
  std::call_once(g_name_once, [&] {
    g_name = name;
    g_name_set.store(true, std::memory_order_release);
  });
  std::filesystem::path folder = log_dir();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  prune_logs(folder, detail::local_date_before(kRetention) + ".log");
  log_info("rs", fmt::format("--- {} started ---", app_name()));
}

void log_line(std::string_view level, std::string_view tag, std::string_view message) noexcept {
  try {
    detail::LocalStamp now = detail::local_now();
    std::filesystem::path file = log_dir() / (now.date + ".log");
    std::string line = fmt::format("{} [{}][{}][{}] {}\n", now.time_of_day, upper_case(level),
                                   app_name(), tag, message);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;  // no folder, no room, no right: the line is lost
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    ::close(fd);
  } catch (...) {  // out of memory: the line is lost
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
    sink.emit("bw-error", payload);
  } catch (...) {
  }
}

}  // namespace bw::infra
