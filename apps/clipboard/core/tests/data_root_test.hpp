// Every test runs under its own temporary storage root with logging started, and fails when the
// program logged an ERROR line the test did not expect.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bw/infra/log.hpp"
#include "bw/testing/temp_root.hpp"

namespace bw::app::testing {

class DataRootTest : public ::testing::Test {
 protected:
  void SetUp() override { infra::init_logging("Clipboard"); }

  void TearDown() override {
    for (const auto& line : gate_.unexpected(root_))
      ADD_FAILURE() << "unexpected error in the log: " << line;
  }

  // An ERROR line holding `text` is part of the behaviour under test.
  void expect_error_logged(std::string text) { gate_.expect(std::move(text)); }

  // Every physical line of every log file.
  std::vector<std::string> log_lines() const { return bw::testing::log_lines(root_); }
  std::string log_text() const {
    std::string text;
    for (const auto& line : log_lines()) text += line + "\n";
    return text;
  }
  // How many lines end in "] <message>" under the given level and tag.
  int count_log(std::string_view level, std::string_view tag, std::string_view message) const {
    const std::string suffix = std::string("[") + std::string(level) + "][Clipboard][" +
                               std::string(tag) + "] " + std::string(message);
    int count = 0;
    for (const auto& line : log_lines()) {
      if (line.size() >= suffix.size() &&
          line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        ++count;
    }
    return count;
  }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bw::testing::DataRoot data_root_{"bw-core"};
  const std::filesystem::path root_ = data_root_.path();

 private:
  bw::testing::LogGate gate_{{" [ERROR]["}};
};

}  // namespace bw::app::testing
