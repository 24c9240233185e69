// Runs the real Clipboard executable on the test's private X display, with its own storage root
// and a stand-in daemon on the real socket, and reads what it did: its log, its window, its exit.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bw/client/testing/fake_daemon.hpp"
#include "bw/testing/command.hpp"
#include "bw/testing/poll.hpp"
#include "bw/testing/process.hpp"
#include "bw/testing/temp_root.hpp"

namespace bw::clipboard::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using bw::testing::poll_until;
using bw::testing::run_output;
using bw::testing::visible_window;

// One started process of the program: its standard error kept in a file, its output dropped.
class Process : public bw::testing::Process {
 public:
  Process(const fs::path& exe, const fs::path& stderr_file, std::vector<std::string> env = {})
      : bw::testing::Process({exe.string()}, output_to(stderr_file, std::move(env))) {}

 private:
  static bw::testing::ProcessOptions output_to(const fs::path& stderr_file,
                                               std::vector<std::string> env) {
    bw::testing::ProcessOptions options;
    options.stdout_file = "/dev/null";
    options.stderr_file = stderr_file;
    options.set_env = std::move(env);
    return options;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<client::testing::FakeDaemon>(root_ / "brindlewharfd.sock");
    daemon_->set_entries({client::testing::text_entry(2, "hello from the test"),
                          client::testing::text_entry(1, "pinned words", true)});
  }
  void TearDown() override {
    processes_.clear();
    daemon_.reset();
    // A failed case shows what the program said, so a failure on a busy machine can be read.
    if (HasFailure()) {
      std::fprintf(stderr, "display %s: %s\n",
                   std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "-",
                   run_output("xdpyinfo 2>&1 | head -2").c_str());
      for (const auto& line : log_lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
      for (std::size_t i = 0;; ++i) {
        std::ifstream err(root_ / ("stderr-" + std::to_string(i) + ".txt"));
        if (!err) break;
        for (std::string line; std::getline(err, line);)
          std::fprintf(stderr, "stderr %zu: %s\n", i, line.c_str());
      }
    }
    // The program must not have logged an error the test did not ask for.
    bw::testing::LogGate gate;
    gate.expect(expected_errors_);
    for (const auto& line : gate.unexpected(root_))
      ADD_FAILURE() << "unexpected error in the log: " << line;
  }

  // `env`: "NAME=value" variables set for this start only.
  Process& start(std::vector<std::string> env = {}) {
    const auto err = root_ / ("stderr-" + std::to_string(processes_.size()) + ".txt");
    processes_.push_back(std::make_unique<Process>(BW_CLIPBOARD_EXE, err, std::move(env)));
    return *processes_.back();
  }

  std::vector<std::string> log_lines() const { return bw::testing::log_lines(root_); }
  std::size_t log_count(const std::string& text) const {
    return bw::testing::log_count(root_, text);
  }

  static std::string position(const std::string& window) {
    const auto out = run_output("xdotool getwindowgeometry " + window);
    std::smatch match;
    static const std::regex at("Position: (-?[0-9]+,-?[0-9]+)");
    return std::regex_search(out, match, at) ? match[1].str() : "";
  }
  // The page asked the daemon for its list, which it draws on arrival.
  bool list_requested() const {
    for (const auto& line : daemon_->lines()) {
      if (line.find("\"cliphist\":\"list\"") != std::string::npos) return true;
    }
    return false;
  }

  bw::testing::DataRoot data_root_{"bw-clipboard"};
  const fs::path root_ = data_root_.path();
  std::unique_ptr<client::testing::FakeDaemon> daemon_;
  std::vector<std::unique_ptr<Process>> processes_;
  std::vector<std::string> expected_errors_;
};

}  // namespace bw::clipboard::testing
