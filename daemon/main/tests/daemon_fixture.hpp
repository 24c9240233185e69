// What the tests of the brindlewharfd process share: a storage root in a temporary folder (the
// test clipboard's FIFO and offers beside it), the daemon's log checked for unexpected errors
// at the end, and a list over the real socket.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

  testing::TempDir dir_;
  std::filesystem::path root_;
};

}  // namespace bw::daemon
