// A process for the tests that need one of their own: fatal crashes, the app name of a fresh
// process, several processes writing the same log at once, the libraries an updater start maps,
// the user's folders as GLib first reads them, a download with the libraries as they load, the
// program's own variables.
#include <signal.h>
#include <unistd.h>

#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bw/infra/crash_reporter.hpp"
#include "bw/infra/log.hpp"
#include "bw/infra/own_environment.hpp"
#include "bw/infra/shell_integration.hpp"
#include "bw/infra/storage_root.hpp"
#include "bw/infra/updater.hpp"
#include "updater/download.hpp"

namespace {

// Shows what would reach the window on stderr, where the test can read it.
class StderrSink : public bw::infra::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) noexcept override {
    std::fprintf(stderr, "emit %.*s %.*s\n", static_cast<int>(event.size()), event.data(),
                 static_cast<int>(payload.size()), payload.data());
  }
};

void start_crashy() {
  bw::infra::init_logging("Crashy");
  bw::infra::install_crash_reporter(std::make_shared<StderrSink>());
}

// Deep enough to run off the end of any thread stack.
int recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  int (*volatile self)(int) = recurse;
  return self(depth + 1) + pad[0];
}

int stress(int threads, int lines, const std::string& who) {
  bw::infra::init_logging("Stress");
  std::vector<std::thread> workers;
  std::barrier start(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < lines; ++i) {
        // Lines of very different lengths make a torn write easy to see.
        std::string body(static_cast<std::size_t>(50 + (i * 37) % 900),
                         static_cast<char>('a' + t % 26));
        bw::infra::log_info("stress", who + "/" + std::to_string(t) + "/" + std::to_string(i) +
                                          " " + body + " end");
      }
    });
  }
  for (auto& w : workers) w.join();
  return 0;
}

int race_names(int threads) {
  std::vector<std::thread> workers;
  std::barrier start(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      bw::infra::init_logging("Racer" + std::to_string(t));
    });
  }
  for (auto& w : workers) w.join();
  std::fprintf(stderr, "name %.*s\n", static_cast<int>(bw::infra::app_name().size()),
               bw::infra::app_name().data());
  return 0;
}

// Starts the updater as the program does, then says how it ended and which of the updater's
// libraries, or of the TLS libraries libcurl brings, the process has mapped.
int updater_start(const char* app, const char* stem, const char* version) {
  const auto outcome = bw::infra::run_updater({app, stem, version});
  if (!outcome) {
    std::fprintf(stderr, "outcome error %s\n", outcome.error().c_str());
  } else {
    const char* names[] = {"continue", "launched-installed", "updated"};
    std::fprintf(stderr, "outcome %s\n", names[static_cast<int>(*outcome)]);
  }
  std::set<std::string> mapped;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto file = std::filesystem::path(line.substr(line.find_last_of(' ') + 1)).filename();
    for (const char* prefix : {"libcurl.", "libarchive.", "libsodium.", "libssl.", "libgnutls."}) {
      if (file.string().starts_with(prefix)) mapped.insert(file.string());
    }
  }
  std::fputs("mapped:", stderr);
  for (const auto& file : mapped) std::fprintf(stderr, " %s", file.c_str());
  std::fputs("\n", stderr);
  return 0;
}

// The desktop folder of a user whose home and configuration folders are these, or "none".
int desktop_folder(const char* home, const char* config) {
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", config, 1);
  const auto folders = bw::infra::user_shell_folders();
  std::fprintf(stderr, "desktop %s\n", folders.desktop ? folders.desktop->c_str() : "none");
  return 0;
}

// Downloads `address` as an update archive and says how it failed.
int download(const char* address) {
  const auto downloaded = bw::infra::updater::download_update({}, address);
  std::fprintf(stderr, "%s\n", downloaded ? "downloaded" : downloaded.error().c_str());
  return 0;
}

// Sets two switches as the program sets its own, then says what a child would get of them.
int own_variables() {
  for (const char* name : {"BW_TEST_SWITCH_A", "BW_TEST_SWITCH_B"}) {
    bw::infra::set_own_variable(name, "own");
    bw::infra::set_own_variable(name, "own");  // a second copy of the library notes them again
    std::fprintf(stderr, "set %s=%s\n", name, std::getenv(name));
  }
  for (const auto& name : bw::infra::own_variables())
    std::fprintf(stderr, "own %s\n", name.c_str());
  const bw::infra::ChildEnvironment environment;
  for (const auto& entry : environment.entries()) {
    if (entry.starts_with("BW_TEST_SWITCH_")) std::fprintf(stderr, "child %s\n", entry.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string_view mode = argv[1];
  if (mode == "log-before-init") {
    std::filesystem::create_directories(bw::infra::log_dir());
    bw::infra::log_info("rs", "written before init");
    bw::infra::init_logging("Clipboard");
    bw::infra::init_logging("Other");
    bw::infra::log_info("rs", "written after init");
    return 0;
  }
  if (mode == "race-names") return race_names(8);
  if (mode == "updater-start" && argc == 5) return updater_start(argv[2], argv[3], argv[4]);
  if (mode == "own-variables") return own_variables();
  if (mode == "download" && argc == 3) return download(argv[2]);
  if (mode == "desktop-folder" && argc == 4) return desktop_folder(argv[2], argv[3]);
  if (mode == "stress" && argc == 5) return stress(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);

  start_crashy();
  if (mode == "segv") {
    // An aligned address in the unmapped first page: a real fault that the undefined-behaviour
    // sanitizer does not catch first (it would for a null pointer).
    volatile std::uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "stack-overflow") {
    return recurse(0);
  } else if (mode == "throw-main") {
    throw std::runtime_error("main gave up");
  } else if (mode == "fatal-main") {
    bw::infra::fatal("store is corrupt");
  } else if (mode == "throw-thread") {
    std::thread([] { throw 42; }).join();
  } else if (mode == "terminate") {
    std::terminate();
  }
  return 3;
}
