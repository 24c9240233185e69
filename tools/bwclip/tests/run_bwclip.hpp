// Runs the built bwclip as a user would, for the tests of the program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bw/testing/process.hpp"

namespace bw::tools::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs bwclip with `args` (and `input` on its standard input) and collects what it prints.
inline Outcome bwclip(std::vector<std::string> args, std::string_view input = {}) {
  using namespace std::chrono_literals;
  args.insert(args.begin(), BWCLIP_PATH);
  auto ran = bw::testing::run_process(args, input, 20s, true, true);
  EXPECT_TRUE(ran.has_value()) << ran.error();
  if (!ran) return {};
  return {ran->exit_status, std::move(ran->out), std::move(ran->err)};
}

}  // namespace bw::tools::testing
