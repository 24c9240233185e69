// Log retention: files are judged by their names, never by their times.
#include "log_retention.hpp"

#include <unistd.h>

#include "local_time.hpp"

namespace bw::infra::detail {

std::string log_cutoff_name(std::chrono::system_clock::time_point now) {
  constexpr std::chrono::seconds kRetention{1'209'600};  // 14 days
  return local_date(now - kRetention) + ".log";
}

void prune_logs(const std::filesystem::path& folder, std::string_view cutoff_name) noexcept {
  // Names are compared as raw bytes: bytes that are not UTF-8 all lie above ASCII, so they order
  // exactly as their replacement characters would. unlink never removes a folder, so a folder
  // of such a name stays.
  try {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().native();
      if (name.size() > 3 && name.ends_with(".log") && std::string_view(name) < cutoff_name) {
        ::unlink(it->path().c_str());
      }
    }
  } catch (...) {  // out of memory while listing: old files wait for the next start
  }
}

}  // namespace bw::infra::detail
