// The suite's daily log: one append-mode open, one write and one close per line.
#include "bw/infra/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "bw/infra/glib_owners.hpp"
#include "bw/infra/private_files.hpp"
#include "bw/infra/storage_root.hpp"
#include "local_time.hpp"
#include "log_retention.hpp"

namespace bw::infra {
namespace {

std::once_flag g_name_once;
std::string g_name;
std::atomic<bool> g_name_set{false};

std::string upper_case(std::string_view level) {
  if (g_utf8_validate(level.data(), static_cast<gssize>(level.size()), nullptr)) {
    const GCharPtr upper(g_utf8_strup(level.data(), static_cast<gssize>(level.size())));
    return upper.get();
  }
  std::string out(level);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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
  if (ensure_storage_root() && ensure_private_dir(folder)) {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      make_owner_only(item.path());
    }
  }
  detail::prune_logs(folder, detail::log_cutoff_name(std::chrono::system_clock::now()));
  log_info("rs", fmt::format("--- {} started ---", name));
}

void log_line(std::string_view level, std::string_view tag, std::string_view message) noexcept {
  try {
    detail::LocalStamp now = detail::local_now();
    std::filesystem::path file = log_dir() / (now.date + ".log");
    std::string line = fmt::format("{} [{}][{}][{}] {}\n", now.time_of_day, upper_case(level),
                                   app_name(), tag, message);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;  // no folder, no room, no right: the line is lost
    while (::write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    ::close(fd);
  } catch (...) {  // out of memory: the line is lost
  }
}

std::string log_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\x{:02x}", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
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
