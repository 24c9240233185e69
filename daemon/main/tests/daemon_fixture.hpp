// A storage root of its own for each test of the brindlewharfd process, its settings file, its
// log, and the history it lists.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bw/testing/temp_root.hpp"
#include "line_client.hpp"
#include "test_support.hpp"

namespace bw::daemon::testing {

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

  // The log lines holding `marker`, one a line.
  std::string log_lines(std::string_view marker) {
    std::string out;
    for (const auto& line : bw::testing::log_lines(root_)) {
      if (line.find(marker) != std::string::npos) out += line + "\n";
    }
    return out;
  }

  nlohmann::json list() {
    LineClient c(root_ / "brindlewharfd.sock");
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

  bw::testing::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace bw::daemon::testing
