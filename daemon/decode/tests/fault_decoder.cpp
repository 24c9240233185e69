// A decoder that misbehaves on purpose, under the real decoder's limits and lock-down: what its
// input says it does ("crash", "loop", "allocate", "open", "spawn").
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bw/daemon/decoder_sandbox.hpp"

extern char** environ;

int main(int argc, char** argv) {
  // brindlewharfd decode OPERATION CPU MEMORY [TYPE], as the daemon runs it.
  if (argc < 5) return 2;
  int cpu = 0;
  std::uint64_t memory = 0;
  std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), cpu);
  std::from_chars(argv[4], argv[4] + std::strlen(argv[4]), memory);
  if (!bw::daemon::limit_decoder(cpu, memory)) return 3;
  std::string input(64, '\0');
  input.resize(
      static_cast<std::size_t>(std::max<ssize_t>(0, ::read(0, input.data(), input.size()))));
  if (!bw::daemon::lock_down_decoder()) return 4;
  const std::string_view what = input;
  if (what == "crash") __builtin_trap();
  if (what == "loop") {
    volatile std::uint64_t turns = 0;
    for (;;) turns = turns + 1;
  }
  if (what == "allocate") {
    // Touched, so that it is really used: four times the limit.
    for (std::uint64_t got = 0; got < 4 * memory; got += 64 << 20) {
      auto* block = static_cast<char*>(std::malloc(64 << 20));
      if (block == nullptr) {
        std::fputs("out of memory\n", stderr);
        return 5;
      }
      std::memset(block, 1, 64 << 20);
    }
    std::fputs("allocated past the limit\n", stdout);
    return 0;
  }
  if (what == "open" || what == "spawn") {
    int fd = -1;
    pid_t pid = -1;
    char* const args[] = {const_cast<char*>("/bin/true"), nullptr};
    const int error = what == "open"
                          ? ((fd = ::open("/etc/hostname", O_RDONLY)) < 0 ? errno : 0)
                          : ::posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ);
    std::fputs(error == 0 ? "allowed\n" : (std::string(std::strerror(error)) + "\n").c_str(),
               stdout);
    std::fflush(stdout);
    ::_exit(0);
  }
  return 6;
}
