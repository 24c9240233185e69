// What the tests of the brindlewharfd process share: a storage root in a temporary folder (the
// test clipboard's FIFO and offers beside it), the daemon's log checked for unexpected errors
// at the end, its settings file, and the history listed over the real socket.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bw/testing/temp_root.hpp"
#include "daemon_process.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

namespace bw::daemon {

inline const std::filesystem::path kExe = BW_DAEMON_EXE;

class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    const auto errors = bw::testing::LogGate().unexpected(root_);
    EXPECT_TRUE(errors.empty()) << "unexpected error logged: " << errors.front();
  }

  std::string log_lines(std::string_view marker) {
    std::string out;
    for (const auto& line : bw::testing::log_lines(root_)) {
      if (line.find(marker) != std::string::npos) out += line + "\n";
    }
    return out;
  }

  nlohmann::json list() {
    testing::LineClient c(root_ / "brindlewharfd.sock");
    return nlohmann::json::parse(
        c.round_trip(
             R"({"op":"clipboard_history","cliphist":"list","filter":"all","query":"","limit":100000})")
            .value_or("null"));
  }

  // The texts of the history, newest first.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    const auto answer = list();
    if (!answer.contains("entries")) return out;
    for (const auto& e : answer["entries"]) out.push_back(e.value("text", ""));
    return out;
  }

  // Writes the daemon's settings file, read when it starts.
  void write_settings(std::string_view json) {
    std::filesystem::create_directories(root_ / "Clipboard");
    std::ofstream(root_ / "Clipboard" / "daemon.json") << json;
  }

  testing::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace bw::daemon
