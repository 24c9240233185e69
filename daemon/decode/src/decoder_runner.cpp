// The daemon's side of the decoder: start it, feed it the picture, read its answer, and end it when
// it takes too long.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "bw/daemon/picture_decoder.hpp"
#include "bw/infra/unique_fd.hpp"
#include "png_chunks.hpp"
#include "png_convert.hpp"

extern char** environ;

namespace bw::daemon {
namespace {

using Fd = infra::UniqueFd;

// The largest answer taken: a 64-megapixel picture as PNG.
constexpr std::size_t kMaxAnswer = std::size_t{512} << 20;
constexpr std::size_t kMaxReason = 4096;

// Made on first use: test executables name their decoder while their globals are being made.
struct Program {
  std::mutex mutex;
  std::filesystem::path path;
};
Program& program() {
  static Program p;
  return p;
}

std::string errno_text(std::string_view what) {
  return fmt::format("the picture decoder could not be started: {}: {}", what,
                     std::strerror(errno));
}

std::string stopped_text(int status, bool timed_out, const DecoderLimits& limits,
                         std::string reason) {
  if (timed_out) {
    return fmt::format("the picture decoder took longer than {} ms and was stopped",
                       limits.time.count());
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU) return "the picture decoder used up its processor time";
    return fmt::format("the picture decoder stopped on signal {} ({})", sig, ::strsignal(sig));
  }
  // The decoder's own reason is its last line; libraries may have warned before it.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (const auto last = reason.rfind('\n'); last != std::string::npos) reason.erase(0, last + 1);
  if (!reason.empty()) return reason;
  return fmt::format("the picture decoder failed with status {}", WEXITSTATUS(status));
}

struct Exchange {
  std::string_view input;
  std::string answer;
  std::string reason;
  bool too_large = false;
};

// Feeds and reads until both answers end or the time is up; false when the time ran out.
bool converse(Fd& in, Fd& out, Fd& err, Exchange& ex, std::chrono::steady_clock::time_point end) {
  std::array<char, 1 << 16> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::array<pollfd, 3> fds{pollfd{in.get(), POLLOUT, 0}, pollfd{out.get(), POLLIN, 0},
                              pollfd{err.get(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (in.get() >= 0 && fds[0].revents != 0) {
      const ssize_t n =
          ::send(in.get(), ex.input.data(), ex.input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) ex.input.remove_prefix(static_cast<std::size_t>(n));
      // A decoder that stopped reading has failed; its status says why.
      if (ex.input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.reset();
    }
    for (auto [fd, sink, cap] :
         {std::tuple{&out, &ex.answer, kMaxAnswer}, std::tuple{&err, &ex.reason, kMaxReason}}) {
      const auto& p = fd == &out ? fds[1] : fds[2];
      if (fd->get() < 0 || p.revents == 0) continue;
      const ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        fd->reset();
        continue;
      }
      if (sink->size() + static_cast<std::size_t>(n) > cap) {
        if (fd == &out) {
          ex.too_large = true;
          return true;
        }
        continue;  // a long reason is cut, not fatal
      }
      sink->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  return true;
}

Result<std::vector<std::uint8_t>> run_decoder_process(std::vector<std::string> args,
                                                      std::string_view input,
                                                      const DecoderLimits& limits) {
  std::filesystem::path exe;
  {
    std::lock_guard lock(program().mutex);
    exe = program().path;
  }
  if (exe.empty()) return fail("the picture decoder could not be started: no decoder program");
  const auto started = std::chrono::steady_clock::now();

  // Standard input is a socket, so that writing to a decoder that died raises no SIGPIPE.
  int in_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    return fail(errno_text("socketpair"));
  Fd in(in_pair[0]), child_in(in_pair[1]);
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
  Fd out(out_pipe[0]), child_out(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
  Fd err(err_pipe[0]), child_err(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child_in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_err.get(), STDERR_FILENO);
  // The decoder starts with default signal handling whatever the daemon ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attributes, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  args.insert(args.begin(), {"brindlewharfd", "decode"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    errno = spawned;
    return fail(errno_text(exe.string()));
  }
  child_in.reset();
  child_out.reset();
  child_err.reset();

  Exchange ex{input, {}, {}, false};
  const bool in_time = converse(in, out, err, ex, started + limits.time);
  if (!in_time || ex.too_large) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ex.too_large) return fail("the picture decoder's answer is too large");
  if (!in_time || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(stopped_text(status, !in_time, limits, std::move(ex.reason)));
  const auto* first = reinterpret_cast<const std::uint8_t*>(ex.answer.data());
  return std::vector<std::uint8_t>(first, first + ex.answer.size());
}

std::vector<std::string> limit_args(std::string_view operation, const DecoderLimits& limits) {
  return {std::string(operation), std::to_string(limits.cpu_seconds),
          std::to_string(limits.memory_bytes)};
}

}  // namespace

void set_decoder_program(std::filesystem::path exe) {
  std::lock_guard lock(program().mutex);
  program().path = std::move(exe);
}

Result<std::vector<std::uint8_t>> decode_picture(std::string_view bytes, std::string_view mime,
                                                 const DecoderLimits& limits) {
  if (bytes.empty()) return fail("the picture is empty");
  // A PNG is kept as it came, once its structure holds: only the decoder ever reads its pixels,
  // when it makes the thumbnail.
  if (looks_like_png(bytes) && (mime.empty() || mime == "image/png")) {
    if (auto whole = check_png_chunks(bytes); !whole) return fail(whole.error());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  auto args = limit_args("picture", limits);
  if (!mime.empty()) args.emplace_back(mime);
  return run_decoder_process(std::move(args), bytes, limits);
}

Result<std::vector<std::uint8_t>> decode_thumbnail(std::string_view png,
                                                   const DecoderLimits& limits) {
  return run_decoder_process(limit_args("thumbnail", limits), png, limits);
}

}  // namespace bw::daemon
