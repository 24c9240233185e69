// Fields of the kernel's per-process text files.
#include "bw/testing/proc_status.hpp"

#include <cstdio>
#include <fstream>

namespace bw::testing {

double proc_kib(pid_t pid, std::string_view file, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + std::string(file));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1));
    }
  }
  return -1;
}

double status_mib(pid_t pid, std::string_view field) {
  const double kib = proc_kib(pid, "status", field);
  return kib < 0 ? -1 : kib / 1024.0;
}

double rollup_mib(pid_t pid, std::string_view field) {
  const double kib = proc_kib(pid, "smaps_rollup", field);
  return kib < 0 ? -1 : kib / 1024.0;
}

double rss_mib(pid_t pid) {
  return status_mib(pid, "VmRSS");
}

std::string rss_parts(pid_t pid) {
  char text[128];
  std::snprintf(text, sizeof text, "%6.1f MiB (own memory %.1f MiB, mapped files %.1f MiB)",
                rss_mib(pid), status_mib(pid, "RssAnon"), status_mib(pid, "RssFile"));
  return text;
}

}  // namespace bw::testing
