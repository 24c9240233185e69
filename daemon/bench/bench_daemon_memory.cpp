// Resident memory of `brindlewharfd serve`: idle, then after 10,000 copies with pictures (every
// picture written, thumbnailed and, past the history size, pruned again).
//
//   bench_daemon_memory [copies=10000]
#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bw/testing/proc_status.hpp"
#include "daemon_process.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

using namespace bw::daemon;
using bw::testing::rss_mib;
using bw::testing::rss_parts;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::atoi(argv[1]) : 10'000;
  std::signal(SIGPIPE, SIG_IGN);
  testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  testing::DaemonProcess daemon(BW_DAEMON_EXE, root, {"--test-clipboard", dir.path().string()});
  if (!daemon.ready()) {
    fmt::print(stderr, "the daemon did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fmt::print("idle:                         {}\n", rss_parts(daemon.pid()));

  testing::LineClient events(root / "brindlewharfd.sock");
  events.send("{\"op\":\"subscribe\",\"stream\":\"clipboard\"}\n");
  events.round_trip(R"({"op":"ping"})");
  // A few picture sizes, each copy a different picture (text and pictures alternate).
  const fs::path pictures = dir.path() / "pictures";
  fs::create_directories(pictures);
  std::thread writer([&] {
    std::ofstream fifo(dir.path() / "captures");
    for (int i = 0; i < copies && fifo; ++i) {
      if (i % 2 == 0) {
        const int w = 200 + (i % 7) * 150, h = 150 + (i % 5) * 120;
        const auto png = testing::make_png(w, h, static_cast<std::uint32_t>(i));
        // A file per copy: the daemon reads it only when it takes the line, which may be long
        // after the next pictures were written (single-colour pictures are a few kilobytes).
        const fs::path file = pictures / fmt::format("{}.png", i);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
        fifo << nlohmann::json{{"png_file", file.string()}}.dump() << "\n";
        fifo.flush();
      } else {
        fifo << nlohmann::json{{"text", fmt::format("copy number {} {}", i, std::string(200, 'x'))}}
                    .dump()
             << "\n";
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  int captured = 0;
  double peak = 0;
  while (captured < copies) {
    auto line = events.read_line(std::chrono::seconds(60));
    if (!line) break;
    if (line->find("\"captured\"") != std::string::npos) ++captured;
    if (captured % 500 == 0) peak = std::max(peak, rss_mib(daemon.pid()));
  }
  writer.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("copies taken:                 {} in {:.1f} s\n", captured, seconds);
  fmt::print("during the copies (peak seen): {:6.1f} MiB\n", peak);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  fmt::print("after {} copies, settled:  {}\n", copies, rss_parts(daemon.pid()));
  daemon.signal(SIGTERM);
  daemon.wait(std::chrono::seconds(20));
  return captured == copies ? 0 : 1;
}
