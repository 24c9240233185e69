// Tells every subscriber that the history changed and why.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "bw/daemon/entry.hpp"

namespace bw::daemon {

class ChangeFeed {
 public:
  // Called on the thread that changed the history; must not block (queue and return).
  using Listener = std::function<void(ChangeReason)>;

  // Any thread. The returned id removes the listener again.
  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);
  // Any thread.
  void publish(ChangeReason reason);

 private:
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace bw::daemon
