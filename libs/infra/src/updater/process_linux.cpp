// /proc, pidfds and a double fork stand in for the process services of the updater.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "bw/infra/own_environment.hpp"
#include "updater/fs_util.hpp"
#include "updater/process.hpp"

namespace bw::infra::updater {
namespace {

// The file name of a process's executable; a replaced or pruned file reads "<name> (deleted)".
std::optional<std::string> executable_name(const std::filesystem::path& proc_dir) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(proc_dir / "exe", error);
  if (error) return std::nullopt;
  std::string name = target.filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

// The match: a process of this user whose executable's file name is the stem.
bool is_instance(const std::filesystem::path& proc_dir, const std::string& exe_stem) {
  struct stat info {};
  if (::stat(proc_dir.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
  return executable_name(proc_dir) == exe_stem;
}

}  // namespace

std::vector<pid_t> other_instances(const std::string& exe_stem) {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code error;
  std::filesystem::directory_iterator it("/proc", error);
  if (error) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    auto [end, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parse_error != std::errc() || end != name.data() + name.size() || pid == self) continue;
    if (is_instance(it->path(), exe_stem)) found.push_back(pid);
  }
  return found;
}

bool end_instance(pid_t pid, const std::string& exe_stem) {
  // glibc 2.36 has no wrappers for these calls yet.
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (process.get() < 0) return false;
  // The pidfd names one process for good, while its number may have passed to another between the
  // listing and now: the match is made again under that number. A signal through the pidfd
  // reaches only a process still alive, and one alive now was alive while it was matched, so what
  // was read belonged to it.
  if (!is_instance(std::filesystem::path("/proc") / std::to_string(pid), exe_stem)) return false;
  return ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0;
}

void kill_other_instances(const std::string& exe_stem) {
  for (pid_t pid : other_instances(exe_stem)) end_instance(pid, exe_stem);
}

bw::Status launch_detached(const std::filesystem::path& exe) {
  // The exec's error comes back through a pipe that closes on a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return bw::fail(fmt::format("Failed to launch {}: {}", exe.string(), std::strerror(errno)));
  }
  // The program's own variables (its web engine's switches) are not the installed copy's.
  const ChildEnvironment environment;
  const pid_t child = ::fork();
  if (child < 0) {
    const int fork_error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return bw::fail(
        fmt::format("Failed to launch {}: {}", exe.string(), std::strerror(fork_error)));
  }
  if (child == 0) {
    // The middle process ends at once, so the program is adopted and never left a zombie.
    const pid_t program = ::fork();
    if (program == 0) {
      char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      ::execve(exe.c_str(), argv, environment.envp());
    }
    if (program <= 0) {
      const int exec_error = errno;
      (void)!::write(report[1], &exec_error, sizeof exec_error);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t n = 0;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    return bw::fail(
        fmt::format("Failed to launch {}: {}", exe.string(), std::strerror(exec_error)));
  }
  return {};
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace bw::infra::updater
