// Runs the real brindlewharfd as a child process with its own data root (tests and benchmarks).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bw/daemon/instance.hpp"
#include "bw/testing/poll.hpp"
#include "bw/testing/process.hpp"

namespace bw::daemon::testing {

class DaemonProcess {
 public:
  // Starts `exe serve args...` with BW_DATA_ROOT=root; `drop_display` unsets DISPLAY and
  // WAYLAND_DISPLAY for the child. A `launcher` (a program and its arguments) runs the daemon
  // the way a service manager would, e.g. systemd-socket-activate, which execs it in place.
  DaemonProcess(const std::filesystem::path& exe, const std::filesystem::path& root,
                std::vector<std::string> args, bool drop_display = false,
                std::vector<std::string> launcher = {})
      : socket_(root / "brindlewharfd.sock") {
    std::vector<std::string> argv = std::move(launcher);
    argv.insert(argv.end(), {exe.string(), "serve"});
    argv.insert(argv.end(), args.begin(), args.end());
    bw::testing::ProcessOptions options;
    options.set_env = {"BW_DATA_ROOT=" + root.string()};
    if (drop_display) options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    process_ = bw::testing::Process(argv, std::move(options));
  }

  pid_t pid() const { return process_.pid(); }

  // Waits until the daemon answers a ping.
  bool ready(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    bool answered = false;
    bw::testing::poll_until(
        [&] {
          answered = ping_daemon(socket_, std::chrono::milliseconds(500)).has_value();
          return answered || exited();
        },
        timeout, std::chrono::milliseconds(10));
    return answered;
  }

  void signal(int sig) { process_.signal(sig); }

  // The exit status (or 128 + signal) once the process has ended within the time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout) { return process_.wait_exit(timeout); }

  bool exited() { return !process_.running(); }

 private:
  std::filesystem::path socket_;
  bw::testing::Process process_;
};

}  // namespace bw::daemon::testing
