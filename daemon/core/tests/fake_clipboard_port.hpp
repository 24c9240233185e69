// A clipboard port for tests: records offers and lets the test deliver copies.
#pragma once

#include <mutex>
#include <vector>

#include "bw/daemon/clipboard_port.hpp"

namespace bw::daemon::testing {

class FakeClipboardPort final : public ClipboardPort {
 public:
  // events_ is set without the lock, and copy and owner_gone call it without the lock, so start
  // must come before either.
  Status start(ClipboardEvents events) override {
    events_ = std::move(events);
    return {};
  }
  // While refuse_ is set, the offer fails and is not recorded.
  Status offer(Offer offer) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return fail("the clipboard is busy");
    offers_.push_back(std::move(offer));
    return {};
  }
  Status withdraw() override {
    std::lock_guard lock(mutex_);
    ++withdrawals_;
    return {};
  }
  // Every call is counted, even one answered with a failure set by set_paste_result; by default it
  // answers success.
  Status paste_keys() override {
    std::lock_guard lock(mutex_);
    ++pastes_;
    return paste_result_;
  }
  int pastes() {
    std::lock_guard lock(mutex_);
    return pastes_;
  }
  void set_paste_result(Status result) {
    std::lock_guard lock(mutex_);
    paste_result_ = std::move(result);
  }
  int withdrawals() {
    std::lock_guard lock(mutex_);
    return withdrawals_;
  }
  void copy(ClipContent content, std::optional<std::string> source = std::nullopt) {
    events_.on_capture(Capture{std::move(content), std::move(source)});
  }
  void owner_gone() { events_.on_owner_gone(); }
  // Returns a copy taken under the lock, so the test can read it while other threads offer.
  std::vector<Offer> offers() {
    std::lock_guard lock(mutex_);
    return offers_;
  }
  void refuse(bool value) {
    std::lock_guard lock(mutex_);
    refuse_ = value;
  }

 private:
  ClipboardEvents events_;
  std::mutex mutex_;
  std::vector<Offer> offers_;
  bool refuse_ = false;
  int withdrawals_ = 0;
  int pastes_ = 0;
  Status paste_result_;
};

}  // namespace bw::daemon::testing
