// Shared fixture of the daemon link's tests: a private storage root per test, a runtime, a way
// to run one of the library's tasks to its end, and the lines the product wrote to the log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bw/client/runtime.hpp"
#include "bw/infra/event_sink.hpp"
#include "bw/infra/storage_root.hpp"
#include "bw/testing/poll.hpp"
#include "bw/testing/temp_root.hpp"
#include "runtime_impl.hpp"

namespace bw::client::test {

using namespace std::chrono_literals;

// A fresh BW_DATA_ROOT with its log folder, removed afterwards.
class TempRoot : public bw::testing::DataRoot {
 public:
  TempRoot() : DataRoot("bwclient") { std::filesystem::create_directories(bw::infra::log_dir()); }
};

// Every log line written under the root so far, without the time stamp: "[ERROR][app][rs] text".
inline std::vector<std::string> log_lines() {
  std::vector<std::string> lines = bw::testing::log_lines(bw::infra::log_dir().parent_path());
  for (auto& line : lines) {
    if (const auto bracket = line.find(" ["); bracket != std::string::npos)
      line = line.substr(bracket + 1);
  }
  return lines;
}

// The messages logged at `level` ("INFO", "ERROR") with `tag`, in order.
inline std::vector<std::string> logged(std::string_view level, std::string_view tag) {
  std::vector<std::string> out;
  for (const auto& line : log_lines()) {
    if (!line.starts_with("[" + std::string(level) + "]")) continue;
    const auto tag_at = line.find("][" + std::string(tag) + "] ");
    if (tag_at == std::string::npos) continue;
    out.push_back(line.substr(tag_at + tag.size() + 4));
  }
  return out;
}

// Polls `condition` until it holds or `timeout` passes.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 5s) {
  return bw::testing::poll_until(condition, timeout, 10ms);
}

// Runs one of the library's tasks on the runtime and waits for its result.
template <class T>
T run(Runtime& runtime, asio::awaitable<T> task) {
  auto future =
      asio::co_spawn(asio::make_strand(runtime.impl().context), std::move(task), asio::use_future);
  return future.get();
}

// Records the events the relay emits.
class RecordingSink : public bw::infra::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) noexcept override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Each test: its own root; at the end, no ERROR line the test did not expect.
class ClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    const auto errors = gate_.unexpected(root_.path());
    EXPECT_TRUE(errors.empty()) << "unexpected error logged: " << errors.front();
  }
  // Marks error messages as expected by this test.
  void expect_errors(const std::vector<std::string>& messages) { gate_.expect(messages); }

  TempRoot root_;
  bw::testing::LogGate gate_;
};

}  // namespace bw::client::test
