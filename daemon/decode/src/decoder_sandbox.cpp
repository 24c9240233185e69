/*
 * Confines the decoder process in two steps: limit_decoder caps processor time, address space and
 * core dumps, then lock_down_decoder closes inherited descriptors above the standard three and
 * installs a seccomp filter that fails every unlisted system call with EPERM. The limits must be
 * set first, because setrlimit is not among the calls the filter allows.
 */
#include "bw/daemon/decoder_sandbox.hpp"

#include <fmt/format.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace bw::daemon {

Status limit_decoder(int cpu_seconds, std::uint64_t memory_bytes) {
  // The soft limit is cpu_seconds and the hard one a second later: the kernel sends SIGXCPU at the
  // soft limit, which the runner reports as used-up processor time, and kills at the hard one.
  const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds) + 1};
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0)
    return fail(fmt::format("cannot limit the decoder's time: {}", std::strerror(errno)));
    // The address sanitizer reserves terabytes of address space for its own bookkeeping.
#ifndef __SANITIZE_ADDRESS__
  const rlimit memory{static_cast<rlim_t>(memory_bytes), static_cast<rlim_t>(memory_bytes)};
  // Allocations past this fail, so a decoder that asks for too much sees an allocation failure
  // instead of growing.
  if (::setrlimit(RLIMIT_AS, &memory) != 0)
    return fail(fmt::format("cannot limit the decoder's memory: {}", std::strerror(errno)));
#else
  (void)memory_bytes;
#endif
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  return {};
}

Status lock_down_decoder() {
  ::close_range(3, ~0U, 0);
  // Unprivileged processes may load a seccomp filter only once no-new-privileges is set.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return fail(fmt::format("cannot lock the decoder down: {}", std::strerror(errno)));
  std::unique_ptr<void, decltype(&seccomp_release)> filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)),
                                                           &seccomp_release);
  if (!filter) return fail("cannot lock the decoder down: no filter");
  // Computing, memory, the standard descriptors, threads' own needs and leaving.
  static constexpr std::array kAllowed{
      SCMP_SYS(read),          SCMP_SYS(write),           SCMP_SYS(readv),
      SCMP_SYS(writev),        SCMP_SYS(close),           SCMP_SYS(fstat),
      SCMP_SYS(newfstatat),    SCMP_SYS(lseek),           SCMP_SYS(brk),
      SCMP_SYS(mmap),          SCMP_SYS(munmap),          SCMP_SYS(mremap),
      SCMP_SYS(mprotect),      SCMP_SYS(madvise),         SCMP_SYS(futex),
      SCMP_SYS(rt_sigreturn),  SCMP_SYS(rt_sigprocmask),  SCMP_SYS(rt_sigaction),
      SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(gettid),
      SCMP_SYS(getpid),        SCMP_SYS(getrandom),       SCMP_SYS(sched_yield),
      SCMP_SYS(exit),          SCMP_SYS(exit_group),      SCMP_SYS(tgkill),
      SCMP_SYS(sigaltstack)};
  for (const int call : kAllowed) {
    if (const int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ALLOW, call, 0); rc != 0)
      return fail(fmt::format("cannot lock the decoder down: {}", std::strerror(-rc)));
  }
  if (const int rc = seccomp_load(filter.get()); rc != 0)
    return fail(fmt::format("cannot lock the decoder down: {}", std::strerror(-rc)));
  return {};
}

}  // namespace bw::daemon
