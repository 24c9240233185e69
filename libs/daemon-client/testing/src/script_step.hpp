// One step of a scripted connection of the test double.
#pragma once

#include <chrono>
#include <string>

#include "bw/client/testing/fake_daemon.hpp"

namespace bw::client::testing {

struct Script::Step {
  enum class Kind { ReadLine, Send, Delay, Close, Hold, History };
  Kind kind = Kind::Close;
  std::string bytes;
  std::chrono::milliseconds pause{0};
};

}  // namespace bw::client::testing
