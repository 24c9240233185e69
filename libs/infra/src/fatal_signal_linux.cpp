// Fatal signals: a line on stderr and a best-effort log entry written with async-signal-safe
// calls only, then the signal's previous action.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "bw/infra/log.hpp"
#include "bw/infra/storage_root.hpp"
#include "fatal_signal.hpp"
#include "local_time.hpp"
#include "log_file.hpp"

namespace bw::infra::detail {
namespace {

struct FatalSignal {
  int number;
  const char* text;
};

constexpr std::array<FatalSignal, 5> kSignals{{
    {SIGSEGV, "fatal signal SIGSEGV (segmentation fault)"},
    {SIGBUS, "fatal signal SIGBUS (bus error)"},
    {SIGFPE, "fatal signal SIGFPE (arithmetic exception)"},
    {SIGILL, "fatal signal SIGILL (illegal instruction)"},
    {SIGABRT, "fatal signal SIGABRT (aborted)"},
}};

std::array<struct sigaction, kSignals.size()> g_previous{};
std::once_flag g_install_once;
std::atomic<bool> g_handling{false};
char g_root[4096];  // the storage root, resolved at install: the handler may not allocate

// Appends text to a fixed buffer, dropping what does not fit.
struct LineBuffer {
  char data[2048];
  std::size_t size = 0;
  void add(const char* text, std::size_t length) noexcept {
    std::size_t room = sizeof(data) - size;
    if (length > room) length = room;
    std::memcpy(data + size, text, length);
    size += length;
  }
  void add(const char* text) noexcept { add(text, std::strlen(text)); }
};

void write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_log_entry(const char* what) noexcept {
  if (g_root[0] == '\0') return;
  char date[10];
  char time_of_day[12];
  local_now_signal_safe(date, time_of_day);

  LineBuffer file_name;
  file_name.add(date, sizeof(date));
  file_name.add(".log");
  file_name.add("", 1);

  LineBuffer line;
  line.add(time_of_day, sizeof(time_of_day));
  line.add(" [ERROR][");
  std::string_view name = app_name();
  line.add(name.data(), name.size());
  line.add("][rs] PANIC: ");
  line.add(what);
  line.add("\n");

  const int fd = open_log_file(g_root, file_name.data);
  if (fd < 0) return;
  write_all(fd, line.data, line.size);
  // Raw frames continue the entry; backtrace was loaded at install, so this does not allocate.
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  ::close(fd);
}

void on_fatal_signal(int number, siginfo_t* info, void* /*context*/) {
  std::size_t index = 0;
  while (index < kSignals.size() && kSignals[index].number != number) ++index;
  if (index == kSignals.size()) return;

  int saved_errno = errno;
  if (!g_handling.exchange(true)) {
    LineBuffer line;
    line.add("panic: ");
    line.add(kSignals[index].text);
    line.add("\n");
    write_all(STDERR_FILENO, line.data, line.size);
    write_log_entry(kSignals[index].text);
  }

  // Hand the signal to whoever had it before (the default action unless a tool such as a
  // sanitizer installed its own); an ignored fatal signal would loop, so that becomes the default.
  struct sigaction previous = g_previous[index];
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) {
    previous.sa_handler = SIG_DFL;
  }
  ::sigaction(number, &previous, nullptr);
  errno = saved_errno;
  // A fault re-occurs when the instruction runs again; a sent signal has to be sent again.
  if (info == nullptr || info->si_code <= 0) ::raise(number);
}

// The main thread's alternate stack, so a stack overflow can still be reported. A stack that a
// tool already installed is kept: it may free it itself later.
void ensure_alternate_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= 65536) {
    return;
  }
  constexpr std::size_t kSize = 65536;
  void* memory = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSize;
  if (::sigaltstack(&stack, nullptr) != 0) ::munmap(memory, kSize);
}

}  // namespace

void install_fatal_signal_handlers() {
  std::call_once(g_install_once, [] {
    std::string root = storage_root().native();
    if (root.size() < sizeof(g_root)) std::memcpy(g_root, root.c_str(), root.size() + 1);
    local_now();  // learns the zone's offset, which the handler cannot look up itself
    // The first call of backtrace loads libgcc; do it now rather than inside a handler.
    void* frame[1];
    ::backtrace(frame, 1);

    ensure_alternate_stack();
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_sigaction = on_fatal_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i].number, &action, &g_previous[i]);
    }
  });
}

void let_abort_pass() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
}

}  // namespace bw::infra::detail
