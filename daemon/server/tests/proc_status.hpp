// Memory figures of a running process from /proc/<pid>/status, for the daemon's tests and
// benchmarks.
#pragma once

#include <fmt/format.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <string_view>

namespace bw::daemon::testing {

// A "Name:   N kB" field of a /proc file in MiB, or -1.
inline double kb_field_mib(const std::string& file, std::string_view field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
  }
  return -1;
}

// A field of /proc/<pid>/status (VmRSS, VmHWM, RssAnon, RssFile) in MiB, or -1.
inline double status_mib(pid_t pid, std::string_view field) {
  return kb_field_mib(fmt::format("/proc/{}/status", pid), field);
}

// A field of /proc/<pid>/smaps_rollup in MiB, or -1: "Pss" counts each page shared with other
// processes (libc, libstdc++ and the other libraries) by its share only.
inline double rollup_mib(pid_t pid, std::string_view field) {
  return kb_field_mib(fmt::format("/proc/{}/smaps_rollup", pid), field);
}

inline double rss_mib(pid_t pid) {
  return status_mib(pid, "VmRSS");
}

// The resident set and its parts: the daemon's own memory (anonymous) and mapped files (its
// program, the libraries and the pages of the history database it has read).
inline std::string rss_parts(pid_t pid) {
  return fmt::format("{:6.1f} MiB (own memory {:.1f} MiB, mapped files {:.1f} MiB)", rss_mib(pid),
                     status_mib(pid, "RssAnon"), status_mib(pid, "RssFile"));
}

}  // namespace bw::daemon::testing
