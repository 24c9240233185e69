// The bootstrap-lock check and the detached start of the daemon's executable.
#include "daemon_start.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <system_error>

#include "bw/infra/own_environment.hpp"
#include "bw/infra/storage_root.hpp"
#include "bw/infra/unique_fd.hpp"
#include "connection.hpp"

namespace bw::client {

bool install_in_progress(std::filesystem::file_time_type modified,
                         std::filesystem::file_time_type now) {
  if (modified > now) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
  return age.count() <= 59;
}

bw::Status ensure_daemon_started() {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(bw::infra::bootstrap_lock_path(), error);
  if (!error && install_in_progress(modified, std::filesystem::file_time_type::clock::now())) {
    return bw::fail("daemon install in progress");
  }
  return spawn_daemon();
}

namespace {

// Reports errno to the parent through the status pipe and leaves; only async-signal-safe calls.
[[noreturn]] void child_fail(int pipe_fd) noexcept {
  const int code = errno;
  [[maybe_unused]] auto written = ::write(pipe_fd, &code, sizeof code);
  ::_exit(127);
}

bw::Status spawn_failed(int code) {
  return bw::fail(fmt::format("spawning daemon failed: {}",
                              io_error_text(std::error_code(code, std::system_category()))));
}

bw::Status refused(const std::filesystem::path& path, std::string_view why) {
  return bw::fail(fmt::format("spawning daemon failed: {} {}; not running it", path.string(), why));
}

// What `fd` holds must be a folder (or a file) that only this user, or the system (root), may
// change: owned by one of them and writable by nobody else.
bw::Status check_owned(int fd, const std::filesystem::path& path, bool folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return spawn_failed(errno);
  if (S_ISLNK(st.st_mode)) return refused(path, "is a symbolic link");
  if (folder && !S_ISDIR(st.st_mode)) return refused(path, "is not a folder");
  if (!folder && !S_ISREG(st.st_mode)) return refused(path, "is not a file");
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return refused(path, fmt::format("belongs to another user (uid {})", st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refused(path,
                   fmt::format("is writable by other users (mode {:04o})", st.st_mode & 07777));
  }
  return {};
}

// Whoever can change the program or its folder would run code as this user: both must be the
// user's own (or the system's), writable by nobody else. The folder is not a link (the root
// above it may be one); the program may be a link to an installed one (/usr/bin/brindlewharfd),
// which is then judged, with its folder, by what it points to.
bw::Status check_own_program(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  const bw::infra::UniqueFd above(
      ::open(folder.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!above) return spawn_failed(errno);
  const bw::infra::UniqueFd dir(
      ::openat(above.get(), folder.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return spawn_failed(errno);
  if (auto s = check_owned(dir.get(), folder, true); !s) return s;
  const bw::infra::UniqueFd file(
      ::openat(dir.get(), executable.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return spawn_failed(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return spawn_failed(errno);
  if (!S_ISLNK(st.st_mode)) return check_owned(file.get(), executable, false);
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(executable, error);
  if (error) return spawn_failed(error.value());
  const bw::infra::UniqueFd target_dir(
      ::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target_dir) return spawn_failed(errno);
  if (auto s = check_owned(target_dir.get(), target.parent_path(), true); !s) return s;
  const bw::infra::UniqueFd target_file(
      ::openat(target_dir.get(), target.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!target_file) return spawn_failed(errno);
  return check_owned(target_file.get(), target, false);
}

// Starts `executable` as spawn_daemon() describes.
bw::Status spawn_detached(const std::filesystem::path& executable) {
  // Everything the children need is prepared before fork: after fork in a threaded program only
  // async-signal-safe calls are allowed.
  const std::string program = executable.native();
  std::array<char, 6> serve{"serve"};
  std::array<char*, 3> argv{const_cast<char*>(program.c_str()), serve.data(), nullptr};

  // The window's own variables (its web engine's switches) are not the daemon's.
  const bw::infra::ChildEnvironment environment;

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return spawn_failed(errno);

  // A double fork: the middle process starts a new session, forks the daemon and exits at once,
  // so the daemon is adopted by init (or the session's subreaper) and never becomes our zombie.
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int code = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return spawn_failed(code);
  }
  if (middle == 0) {
    ::close(status_pipe[0]);
    if (::setsid() < 0) child_fail(status_pipe[1]);
    const pid_t daemon = ::fork();
    if (daemon < 0) child_fail(status_pipe[1]);
    if (daemon > 0) ::_exit(0);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) child_fail(status_pipe[1]);
    if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0)
      child_fail(status_pipe[1]);
    // The daemon inherits nothing of ours but the status pipe, which closes on exec.
    const int keep = status_pipe[1];
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0);
    ::execve(argv[0], argv.data(), environment.envp());
    child_fail(status_pipe[1]);
  }

  ::close(status_pipe[1]);
  int middle_status = 0;
  while (::waitpid(middle, &middle_status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches its end when the daemon's exec succeeded (close on exec) or a child failed.
  int code = 0;
  ssize_t got = 0;
  do {
    got = ::read(status_pipe[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof code)) return spawn_failed(code);
  return bw::Status{};
}

}  // namespace

bw::Status spawn_daemon() {
  const auto executable = bw::infra::daemon_executable_path();
  if (auto s = check_own_program(executable); !s) return s;
  return spawn_detached(executable);
}

}  // namespace bw::client
