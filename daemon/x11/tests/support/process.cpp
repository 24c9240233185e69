// Child processes with pipes, poll() and deadlines.
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace bw::daemon::testing {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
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

Result<pid_t> spawn(const std::vector<std::string>& argv, int in, int out) {
  // A child that stops reading must not end the test process with SIGPIPE.
  static const bool ignore_sigpipe = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignore_sigpipe;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::chrono::milliseconds timeout, bool capture_output) {
  Pipe in;
  Pipe out;
  if (auto s = make_pipe(in); !s) return fail(s.error());
  if (capture_output) {
    if (auto s = make_pipe(out); !s) return fail(s.error());
  }
  auto pid = spawn(argv, in.read, capture_output ? out.write : -1);
  if (!pid) return fail(pid.error());
  ::close(in.read);
  in.read = -1;
  if (capture_output) {
    ::close(out.write);
    out.write = -1;
  }
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    ::close(in.write);
    in.write = -1;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessResult result;
  std::size_t written = 0;
  while (in.write >= 0 || out.read >= 0) {
    std::array<pollfd, 2> fds{pollfd{in.write, POLLOUT, 0}, pollfd{out.read, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (in.write >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();  // the child stopped reading
      if (written == input.size()) {
        ::close(in.write);
        in.write = -1;
      }
    }
    if (out.read >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      std::array<char, 65536> buffer{};
      const ssize_t n = ::read(out.read, buffer.data(), buffer.size());
      if (n > 0) {
        result.out.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(out.read);
        out.read = -1;
      }
    }
  }
  // Wait for the exit itself, still within the deadline.
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      result.exit_status = decode_status(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &status, 0);
      return fail(argv[0] + " did not finish in time");
    }
    ::usleep(1000);
  }
  return result;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

Result<ChildProcess> start_process(const std::vector<std::string>& argv, std::string_view input) {
  Pipe in;
  if (auto s = make_pipe(in); !s) return fail(s.error());
  auto pid = spawn(argv, in.read, -1);
  if (!pid) return fail(pid.error());
  ChildProcess child(*pid);
  ::close(in.read);
  in.read = -1;
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("writing to ") + argv[0] + ": " + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return child;
}

Status xclip_copy(std::string_view bytes, std::string_view target) {
  std::vector<std::string> argv{"xclip", "-selection", "clipboard", "-i"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", std::string(target)});
  auto r = run_process(argv, bytes, std::chrono::seconds(20), false);
  if (!r) return fail(r.error());
  if (r->exit_status != 0)
    return fail("xclip -i ended with status " + std::to_string(r->exit_status));
  return {};
}

Result<std::string> xclip_paste(std::string_view target) {
  std::vector<std::string> argv{"xclip", "-selection", "clipboard", "-o"};
  if (!target.empty()) argv.insert(argv.end(), {"-t", std::string(target)});
  auto r = run_process(argv, {}, std::chrono::seconds(20), true);
  if (!r) return fail(r.error());
  if (r->exit_status != 0)
    return fail("xclip -o ended with status " + std::to_string(r->exit_status));
  return std::move(r->out);
}

}  // namespace bw::daemon::testing
