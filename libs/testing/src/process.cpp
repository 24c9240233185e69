// Child processes with pipes, poll() and deadlines.
#include "bw/testing/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "bw/testing/poll.hpp"

extern char** environ;

namespace bw::testing {

namespace {

using namespace std::chrono_literals;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

Status make_pipe(Pipe& p) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    return fail(std::string("pipe: ") + std::strerror(errno));
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

void ignore_sigpipe() {
  // A child that stops reading must not end the test process with SIGPIPE.
  static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment of this process with the options' changes.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  const auto named = [](std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool drop = false;
    for (const auto& name : options.unset_env) drop = drop || named(entry, name);
    for (const auto& set : options.set_env)
      drop = drop || named(entry, std::string_view(set).substr(0, set.find('=')));
    if (!drop) env.emplace_back(entry);
  }
  env.insert(env.end(), options.set_env.begin(), options.set_env.end());
  return env;
}

struct Spawn {
  std::vector<std::string> argv;
  int in = -1;   // dup'd to standard input when >= 0
  int out = -1;  // dup'd to standard output when >= 0
  int err = -1;  // dup'd to standard error when >= 0
  std::filesystem::path stdout_file;
  std::filesystem::path stderr_file;
  char** env = environ;
};

Result<pid_t> spawn(const Spawn& s) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (s.in >= 0) posix_spawn_file_actions_adddup2(&actions, s.in, STDIN_FILENO);
  if (s.out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, s.out, STDOUT_FILENO);
  } else if (!s.stdout_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, s.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  if (s.err >= 0) {
    posix_spawn_file_actions_adddup2(&actions, s.err, STDERR_FILENO);
  } else if (!s.stderr_file.empty() && s.stderr_file == s.stdout_file && s.out < 0) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else if (!s.stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, s.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  std::vector<char*> args;
  for (const std::string& a : s.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), s.env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("cannot start " + s.argv[0] + ": " + std::strerror(rc));
  return pid;
}

Status write_all(int fd, std::string_view bytes, const std::string& program) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("writing to " + program + ": " + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, ProcessOptions options)
    : stop_signal_(options.stop_signal) {
  Spawn s;
  s.argv = argv;
  s.stdout_file = options.stdout_file;
  s.stderr_file = options.stderr_file;
  std::vector<std::string> env;
  std::vector<char*> env_pointers;
  if (!options.unset_env.empty() || !options.set_env.empty()) {
    env = child_environment(options);
    for (auto& e : env) env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);
    s.env = env_pointers.data();
  }
  Pipe in;
  if (options.input) {
    ignore_sigpipe();
    if (auto made = make_pipe(in); !made) {
      start_error_ = made.error();
      return;
    }
    s.in = in.read;
  }
  auto pid = spawn(s);
  if (!pid) {
    start_error_ = pid.error();
    return;
  }
  pid_ = *pid;
  if (options.input) {
    in.close_read();
    if (auto written = write_all(in.write, *options.input, argv[0]); !written)
      start_error_ = written.error();
  }
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_),
      stop_signal_(other.stop_signal_),
      status_(other.status_),
      start_error_(std::move(other.start_error_)) {
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    stop_signal_ = other.stop_signal_;
    status_ = other.status_;
    start_error_ = std::move(other.start_error_);
    other.pid_ = -1;
  }
  return *this;
}

bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) status_ = decode_status(status);
  if (r < 0) status_ = -1;  // not our child any more: nothing left to wait for
  return !status_;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
  poll_until([&] { return !running(); }, limit, 5ms);
  return status_;
}

void Process::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void Process::stop() {
  if (!running()) return;
  ::kill(pid_, stop_signal_);
  if (!wait_exit(10s)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) status_ = decode_status(status);
  }
}

Result<Process> start_process(const std::vector<std::string>& argv, std::string_view input) {
  ProcessOptions options;
  options.input = std::string(input);
  options.stdout_file = "/dev/null";
  options.stop_signal = SIGTERM;
  Process child(argv, std::move(options));
  if (!child.start_error().empty()) return fail(child.start_error());
  return child;
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::chrono::milliseconds timeout, bool capture_output,
                                  bool capture_error) {
  ignore_sigpipe();
  Pipe in;
  Pipe out;
  Pipe err;
  if (auto s = make_pipe(in); !s) return fail(s.error());
  if (capture_output) {
    if (auto s = make_pipe(out); !s) return fail(s.error());
  }
  if (capture_error) {
    if (auto s = make_pipe(err); !s) return fail(s.error());
  }
  Spawn s;
  s.argv = argv;
  s.in = in.read;
  s.out = out.write;
  s.err = err.write;
  if (!capture_output) s.stdout_file = "/dev/null";
  auto pid = spawn(s);
  if (!pid) return fail(pid.error());
  in.close_read();
  out.close_write();
  err.close_write();
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  if (input.empty()) in.close_write();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResult result;
  std::size_t written = 0;
  const auto drain = [](Pipe& pipe, short revents, std::string& sink) {
    if (pipe.read < 0 || (revents & (POLLIN | POLLERR | POLLHUP)) == 0) return;
    std::array<char, 65536> buffer{};
    const ssize_t n = ::read(pipe.read, buffer.data(), buffer.size());
    if (n > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      pipe.close_read();
    }
  };
  while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
    std::array<pollfd, 3> fds{pollfd{in.write, POLLOUT, 0}, pollfd{out.read, POLLIN, 0},
                              pollfd{err.read, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (in.write >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();  // the child stopped reading
      if (written == input.size()) in.close_write();
    }
    drain(out, fds[1].revents, result.out);
    drain(err, fds[2].revents, result.err);
  }
  // Wait for the exit itself, still within the deadline.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      result.exit_status = decode_status(status);
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &status, 0);
      return fail(argv[0] + " did not finish in time");
    }
    std::this_thread::sleep_for(1ms);
  }
  return result;
}

}  // namespace bw::testing
