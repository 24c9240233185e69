// The page's call answered exactly once, whichever thread gets there first, and answered with a
// failure when nothing else answers it, so no call is ever left pending.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "bw/app/command_handler.hpp"

namespace bw::app {

class Answer {
 public:
  Answer(std::string command, Reply reply)
      : state_(std::make_shared<State>(std::move(command), std::move(reply))) {}

  // The first call delivers `answer`; later ones are dropped. Any thread.
  void operator()(Result<std::string> answer) const noexcept { state_->deliver(std::move(answer)); }

  const std::string& command() const noexcept { return state_->command; }

 private:
  struct State {
    State(std::string name, Reply to) : command(std::move(name)), reply(std::move(to)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The last copy went away unanswered: a task was dropped (the runtime stopped) or a callback
    // was lost. The page still gets its answer.
    ~State() { deliver(fail("command " + command + " ended without an answer")); }

    void deliver(Result<std::string> answer) noexcept {
      if (done.exchange(true)) return;
      try {
        reply(std::move(answer));
      } catch (...) {
        // The host's reply does not throw by contract; nothing more can be done for this call.
      }
    }

    std::string command;
    Reply reply;
    std::atomic<bool> done{false};
  };

  std::shared_ptr<State> state_;
};

}  // namespace bw::app
