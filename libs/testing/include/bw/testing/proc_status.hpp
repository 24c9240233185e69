// Memory figures of a running process as the kernel reports them under /proc/<pid>, for the
// tests and benchmarks that watch the program or the daemon.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace bw::testing {

// A "Name:   N kB" field of /proc/<pid>/<file> ("status", "smaps_rollup") in KiB; -1 when the
// process or the field is missing.
double proc_kib(pid_t pid, std::string_view file, std::string_view field);

// A field of /proc/<pid>/status (VmRSS, VmHWM, RssAnon, RssFile) in MiB, or -1.
double status_mib(pid_t pid, std::string_view field);

// A field of /proc/<pid>/smaps_rollup in MiB, or -1: "Pss" counts each page shared with other
// processes (libc, libstdc++ and the other libraries) by its share only.
double rollup_mib(pid_t pid, std::string_view field);

double rss_mib(pid_t pid);

// The resident set and its parts: the process's own memory (anonymous) and mapped files (its
// program, the libraries and the pages of the files it has read).
std::string rss_parts(pid_t pid);

}  // namespace bw::testing
