// Change notifications: listeners are called under the lock so one never runs after unsubscribe
// has returned.
#include "bw/daemon/change_feed.hpp"

namespace bw::daemon {

std::uint64_t ChangeFeed::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ChangeFeed::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ChangeFeed::publish(ChangeReason reason) {
  std::lock_guard lock(mutex_);
  for (auto& [id, listener] : listeners_) listener(reason);
}

}  // namespace bw::daemon
