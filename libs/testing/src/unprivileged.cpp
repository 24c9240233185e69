// A forked child that drops root before it runs a test's checks.
#include "bw/testing/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

namespace bw::testing {

namespace {

namespace fs = std::filesystem;

// Makes kUnprivilegedId the owner and group of the folder and everything below it. Returns an
// error text at the first failure, or an empty string otherwise. lchown changes symlinks
// themselves and not their targets.
std::string hand_over(const fs::path& folder) {
  std::error_code error;
  const auto give = [](const fs::path& path) {
    return ::lchown(path.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
  };
  if (!give(folder)) return "cannot hand " + folder.string() + " over: " + std::strerror(errno);
  // increment(error) stops the walk on failure without throwing; the error is reported after the
  // loop.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!give(it->path()))
      return "cannot hand " + it->path().string() + " over: " + std::strerror(errno);
  }
  return error ? "cannot walk " + folder.string() + ": " + error.message() : std::string();
}

std::string become_unprivileged(const fs::path& folder) {
  // Without root the process keeps its identity, the folder is not handed over, and the body runs
  // as the current user.
  if (::geteuid() != 0) return {};
  if (!folder.empty()) {
    if (auto failed = hand_over(folder); !failed.empty()) return failed;
  }
  // Groups are dropped and changed before setuid, because once root is given up the process can no
  // longer change them.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 ||
      ::setuid(kUnprivilegedId) != 0) {
    return std::string("cannot become an unprivileged user: ") + std::strerror(errno);
  }
  return {};
}

void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

// The child writes its verdict into a pipe. The parent reads it to end of file, then reaps the
// child. The result is the body's text, or a text saying why the body could not run or how the
// child ended.
std::string run_unprivileged(const std::function<std::string()>& body, const fs::path& folder) {
  std::array<int, 2> verdict{};
  // O_CLOEXEC keeps the pipe ends out of programs the body execs, so a lingering program cannot
  // hold the write end open and stall the parent's read.
  if (::pipe2(verdict.data(), O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(verdict[0]);
    ::close(verdict[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (child == 0) {
    ::close(verdict[0]);
    std::string said = become_unprivileged(folder);
    if (said.empty()) {
      try {
        said = body();
      } catch (const std::exception& e) {
        said = std::string("the body threw: ") + e.what();
      }
    }
    // Write errors other than EINTR end the write silently; the parent then gets a short or empty
    // verdict.
    write_all(verdict[1], said);
    // No exit handlers: the parent's fixtures, copied into this child, are the parent's to end.
    ::_exit(0);
  }
  ::close(verdict[1]);
  std::string said;
  std::array<char, 4096> buffer{};
  // End of file comes only once the child's write end closes at _exit, so the whole verdict is
  // read before waitpid.
  for (;;) {
    const ssize_t n = ::read(verdict[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(verdict[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal overrides any partial text it had already sent.
  if (WIFSIGNALED(status)) return "the child ended with signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended with status " + std::to_string(WEXITSTATUS(status));
  return said;
}

}  // namespace bw::testing
