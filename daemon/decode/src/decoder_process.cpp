// The decoder process: limits first, then the picture read from standard input and the loaders it
// needs opened, then the lock-down, and only then the decoding.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bw/daemon/decoder_sandbox.hpp"
#include "bw/daemon/picture_decoder.hpp"
#include "png_convert.hpp"
#include "thumbnail_png.hpp"

namespace bw::daemon {
namespace {

// A picture larger than any the ports take.
constexpr std::size_t kMaxInput = std::size_t{1} << 30;

template <class T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Leaves at once: no exit handlers, which could reach for the file system the filter closed.
[[noreturn]] void leave(int status, std::string_view reason = {}) {
  if (!reason.empty()) write_all(STDERR_FILENO, std::string(reason) + "\n");
  ::_exit(status);
}

std::string read_input() {
  std::string input;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) leave(1, "the picture could not be read from the daemon");
    if (n == 0) return input;
    if (input.size() + static_cast<std::size_t>(n) > kMaxInput)
      leave(1, "the picture is too large");
    input.append(buffer, static_cast<std::size_t>(n));
  }
}

// Opens the loaders the work needs while files can still be opened: the picture's own and PNG's,
// whose module also writes PNG.
void open_loaders(std::string_view input) {
  const auto library = pixbuf_library();
  if (!library) leave(1, library.error());
  for (const auto format : {picture_format_of(input), std::optional<PictureFormat>("png")}) {
    if (!format) continue;
    // Closed unused: the loader complains otherwise; that it saw no picture is expected.
    if (auto loader = picture_loader(**library, *format))
      (*library)->gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

}  // namespace

int run_decoder(std::span<char* const> args) {
  // picture CPU MEMORY [TYPE] | thumbnail CPU MEMORY
  int cpu = 0;
  std::uint64_t memory = 0;
  if (args.size() < 3 || !parse_number(args[1], cpu) || !parse_number(args[2], memory))
    leave(2, "usage: brindlewharfd decode picture|thumbnail CPU-SECONDS MEMORY-BYTES [TYPE]");
  const std::string_view operation = args[0];
  const std::string_view type = args.size() > 3 ? std::string_view(args[3]) : std::string_view();
  if (auto s = limit_decoder(cpu, memory); !s) leave(1, s.error());
  const std::string input = read_input();
  open_loaders(input);
  if (auto s = lock_down_decoder(); !s) leave(1, s.error());

  Result<std::vector<std::uint8_t>> answer = fail("unknown decoder operation");
  if (operation == "picture") {
    answer = png_from_image(input, type);
  } else if (operation == "thumbnail") {
    answer = thumbnail_png(input);
  }
  if (!answer) leave(1, answer.error());
  if (!write_all(STDOUT_FILENO,
                 std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size())))
    leave(1, "the answer could not be written");
  leave(0);
}

}  // namespace bw::daemon
