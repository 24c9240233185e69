// Shared pieces of the infra tests: a private data root, file reading, the test child.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bw/testing/process.hpp"
#include "bw/testing/temp_root.hpp"

namespace bw::infra::testing {

// Each test gets its own BW_DATA_ROOT, removed afterwards.
class DataRootTest : public ::testing::Test {
 protected:
  ::bw::testing::DataRoot data_root_{"bw-infra"};
  const std::filesystem::path root_ = data_root_.path();
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Today's log file, named by the test's own reading of the local date.
inline std::filesystem::path today_log(const std::filesystem::path& root) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char name[32];
  std::strftime(name, sizeof(name), "%Y-%m-%d.log", &parts);
  return root / "logs" / name;
}

// Runs the test child with `args` and, when given, `env` ("NAME=value" each) added to its
// environment, collecting its standard error; a child that cannot start or does not end in time
// has exit status -1 and the reason as its standard error.
inline ::bw::testing::ProcessResult run_child(const std::vector<std::string>& args,
                                              const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv;
  if (!env.empty()) {
    argv.emplace_back("env");
    argv.insert(argv.end(), env.begin(), env.end());
  }
  argv.emplace_back(BW_TEST_CHILD);
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = ::bw::testing::run_process(argv, "", std::chrono::seconds(30), false, true);
  if (ran) return std::move(*ran);
  ::bw::testing::ProcessResult failed;  // exit status -1
  failed.err = ran.error();
  return failed;
}

}  // namespace bw::infra::testing
