// Child processes for tests and benchmarks: the program or daemon under test, or a user's tool
// (xclip, xdotool, Xvfb), each with deadlines so a stuck child fails a test instead of hanging it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::testing {

struct ProcessOptions {
  // Written to the child's standard input, which is then closed; nullopt leaves it inherited.
  std::optional<std::string> input;
  // Files the child's standard output and error are appended to (the same file may take both);
  // empty leaves the stream inherited.
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
  // Variables taken out of the child's environment, and "NAME=value" ones set in it.
  std::vector<std::string> unset_env;
  std::vector<std::string> set_env;
  // How the destructor and stop() end a child that still runs.
  int stop_signal = SIGKILL;
};

// One started child process (found on PATH unless named by a path); it is ended with the stop
// signal and reaped when the object goes.
class Process {
 public:
  Process() = default;
  explicit Process(const std::vector<std::string>& argv, ProcessOptions options = {});
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process() { stop(); }

  // False when the child could not be started; start_error() says why.
  bool started() const noexcept { return pid_ > 0; }
  const std::string& start_error() const noexcept { return start_error_; }
  pid_t pid() const noexcept { return pid_; }

  bool running();
  // The exit status (128 + signal for a signal) once the child ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void signal(int sig);
  // Sends the stop signal to a child that still runs and reaps it.
  void stop();

 private:
  pid_t pid_ = -1;
  int stop_signal_ = SIGKILL;
  std::optional<int> status_;
  std::string start_error_;
};

// Starts `argv` with `input` written to its standard input (then closed), its output discarded,
// and SIGTERM as its stop signal.
Result<Process> start_process(const std::vector<std::string>& argv, std::string_view input);

struct ProcessResult {
  int exit_status = -1;  // the exit code, or 128 + signal
  int signal = 0;        // the signal that ended the process; 0 when it exited
  std::string out;       // standard output (when captured)
  std::string err;       // standard error (when captured)
};

// Runs `argv`, feeding `input` to its standard input and collecting its standard output, and
// waits for it to end. A process still running at the deadline is killed and reported as a
// failure. With `capture_output` unset its output goes to /dev/null, so a child that forks into
// the background (xclip -i) does not keep us waiting; with `capture_error` set its standard
// error is collected as well.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::chrono::milliseconds timeout, bool capture_output = true,
                                  bool capture_error = false);

}  // namespace bw::testing
