// Running the X11 command-line tools (xclip) from tests and benchmarks, with deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon::testing {

struct ProcessResult {
  int exit_status = -1;  // the exit code, or 128 + signal
  std::string out;       // standard output (when captured)
};

// Runs `argv`, feeding `input` to its standard input and collecting its standard output, and
// waits for it to end. A process still running at the deadline is killed and reported as a
// failure. With `capture_output` unset its output goes to /dev/null, so a child that forks into
// the background (xclip -i) does not keep us waiting.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::chrono::milliseconds timeout, bool capture_output = true);

// A process that keeps running (xclip -quiet -i) until stop() or destruction ends it.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { stop(); }
  // Ends the process with SIGTERM and reaps it.
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Starts `argv` with `input` written to its standard input (then closed) and its output discarded.
Result<ChildProcess> start_process(const std::vector<std::string>& argv, std::string_view input);

// Copies `bytes` to CLIPBOARD with xclip (as `target` when given) and returns once xclip owns it.
Status xclip_copy(std::string_view bytes, std::string_view target = {});
// Pastes CLIPBOARD with xclip (as `target` when given).
Result<std::string> xclip_paste(std::string_view target = {});

}  // namespace bw::daemon::testing
