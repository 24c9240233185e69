// Change notifications and their reasons' words. Listeners are called under the lock, so one never
// runs after unsubscribe has returned.
#include "bw/daemon/change_feed.hpp"

#include <array>
#include <utility>

namespace bw::daemon {

namespace {

constexpr std::array<std::pair<ChangeReason, const char*>, 6> kReasons{{
    {ChangeReason::captured, "captured"},
    {ChangeReason::copied, "copied"},
    {ChangeReason::pinned, "pinned"},
    {ChangeReason::removed, "removed"},
    {ChangeReason::cleared, "cleared"},
    {ChangeReason::pruned, "pruned"},
}};

}  // namespace

const char* reason_text(ChangeReason reason) noexcept {
  for (const auto& [value, word] : kReasons) {
    if (value == reason) return word;
  }
  return "changed";
}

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
