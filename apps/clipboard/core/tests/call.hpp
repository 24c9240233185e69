// Calls a command the way the bridge does and waits for its one answer.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "bw/app/command_handler.hpp"

namespace bw::app::testing {

struct Answered {
  Result<std::string> answer = fail("no answer");
  std::shared_ptr<std::atomic<int>> replies;
};

inline Answered call(CommandHandler& table, std::string_view name, std::string_view args_json,
                     std::chrono::seconds timeout = std::chrono::seconds(20)) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto replies = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  table.handle(name, args_json, [promise, replies](Result<std::string> answer) {
    if (replies->fetch_add(1) == 0) promise->set_value(std::move(answer));
  });
  if (future.wait_for(timeout) != std::future_status::ready)
    return {fail("no answer within the deadline"), replies};
  return {future.get(), replies};
}

}  // namespace bw::app::testing
