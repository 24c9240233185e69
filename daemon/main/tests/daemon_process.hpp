// Runs the real brindlewharfd as a child process with its own data root (tests and benchmarks).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bw/daemon/instance.hpp"

extern char** environ;

namespace bw::daemon::testing {

class DaemonProcess {
 public:
  // Starts `exe serve args...` with BW_DATA_ROOT=root; `drop_display` unsets DISPLAY and
  // WAYLAND_DISPLAY for the child. A `launcher` (a program and its arguments) runs the daemon
  // the way a service manager would, e.g. systemd-socket-activate, which execs it in place.
  DaemonProcess(const std::filesystem::path& exe, const std::filesystem::path& root,
                std::vector<std::string> args, bool drop_display = false,
                std::vector<std::string> launcher = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("BW_DATA_ROOT=")) continue;
      if (drop_display && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")))
        continue;
      env.emplace_back(v);
    }
    env.push_back("BW_DATA_ROOT=" + root.string());
    std::vector<std::string> argv = std::move(launcher);
    argv.insert(argv.end(), {exe.string(), "serve"});
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argv_p, env_p;
    for (auto& a : argv) argv_p.push_back(a.data());
    argv_p.push_back(nullptr);
    for (auto& e : env) env_p.push_back(e.data());
    env_p.push_back(nullptr);
    if (::posix_spawn(&pid_, argv_p[0], nullptr, nullptr, argv_p.data(), env_p.data()) != 0) {
      pid_ = -1;
    }
    socket_ = root / "brindlewharfd.sock";
  }
  ~DaemonProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the daemon answers a ping.
  bool ready(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ping_daemon(socket_, std::chrono::milliseconds(500))) return true;
      if (exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The exit status (or 128 + signal) once the process has ended within the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  bool exited() { return wait(std::chrono::milliseconds(0)).has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path socket_;
};

}  // namespace bw::daemon::testing
