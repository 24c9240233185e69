// The seam between the bridge and the command table: a call by name with JSON arguments,
// answered exactly once with JSON text (its value, "null" when there is none) or a failure text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bw/infra/result.hpp"

namespace bw::app {

// May be called from any thread; the host delivers the answer to the page on its own thread.
using Reply = std::function<void(Result<std::string> answer_json)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Main thread. `args_json` is the JSON object of named arguments the page passed.
  virtual void handle(std::string_view name, std::string_view args_json, Reply reply) = 0;
};

}  // namespace bw::app
