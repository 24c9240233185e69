// One offer on its way from a caller to a port's own thread. A caller that gives up (its time-out
// has passed) abandons it, and an abandoned offer is never applied: a copy answered with a failure
// must change nothing later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "bw/infra/result.hpp"

namespace bw::daemon {

class OfferTicket {
 public:
  // `timeout_text` is the failure a caller gets when the port's thread has not taken the offer in
  // time ("the X server did not answer in time").
  explicit OfferTicket(std::string timeout_text) : timeout_text_(std::move(timeout_text)) {}

  // The port's thread takes the offer; false when its caller has already given up.
  bool take() {
    const std::lock_guard lock(mutex_);
    if (state_ != State::Waiting) return false;
    state_ = State::Taken;
    return true;
  }

  // The port's thread: the outcome of an offer it took.
  void finish(Status result) {
    {
      const std::lock_guard lock(mutex_);
      result_ = std::move(result);
      state_ = State::Done;
    }
    done_.notify_all();
  }

  // The caller's wait: the answer, or the time-out text once the port's thread has not taken the
  // offer by `timeout`. An offer already taken is waited for to the end (applying one is bounded).
  Status wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, timeout, [this] { return state_ == State::Done; })) {
      if (state_ == State::Waiting) {
        state_ = State::Abandoned;
        return fail(timeout_text_);
      }
      done_.wait(lock, [this] { return state_ == State::Done; });
    }
    return result_;
  }

 private:
  enum class State { Waiting, Taken, Abandoned, Done };
  const std::string timeout_text_;
  std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::Waiting;
  Status result_;
};

}  // namespace bw::daemon
