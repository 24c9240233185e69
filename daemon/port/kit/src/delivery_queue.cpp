// The delivery thread: decodes what the port's thread read and calls the daemon, in order.
#include "bw/daemon/port/delivery_queue.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace bw::daemon {

DeliveryQueue::DeliveryQueue(ClipboardEvents events, PortNote note, NameSource name_source,
                             std::vector<std::string> ignored)
    : events_(std::move(events)),
      note_(std::move(note)),
      name_source_(std::move(name_source)),
      ignored_(std::move(ignored)) {
  thread_ = std::thread([this] { run(); });
}

DeliveryQueue::~DeliveryQueue() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeliveryQueue::push(Delivery delivery) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(delivery));
  }
  cv_.notify_one();
}

void DeliveryQueue::push_capture(RawCapture capture) {
  push(Delivery{Delivery::Kind::capture, std::move(capture), 0});
}

void DeliveryQueue::push_owner_gone() {
  push(Delivery{Delivery::Kind::owner_gone, {}, 0});
}

void DeliveryQueue::push_dropped() {
  push(Delivery{Delivery::Kind::dropped, {}, 0});
}

void DeliveryQueue::push_owner_cleared(std::uint64_t owner) {
  push(Delivery{Delivery::Kind::owner_cleared, {}, owner});
}

void DeliveryQueue::run() {
  for (;;) {
    Delivery next;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and nothing left
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      deliver(next);
    } catch (const std::exception& e) {
      if (note_) note_("error", std::string("the clipboard handler failed: ") + e.what());
    } catch (...) {
      if (note_) note_("error", "the clipboard handler failed");
    }
  }
}

void DeliveryQueue::deliver(Delivery& next) {
  switch (next.kind) {
    case Delivery::Kind::capture:
      deliver_capture(*next.capture);
      return;
    case Delivery::Kind::owner_gone:
      last_owner_ = 0;
      if (events_.on_owner_gone) {
        owner_gone_caller_.store(std::this_thread::get_id());
        events_.on_owner_gone();
        owner_gone_caller_.store(std::thread::id{});
      }
      return;
    case Delivery::Kind::dropped:
      last_owner_ = 0;
      return;
    case Delivery::Kind::owner_cleared: {
      const bool its_own = next.owner != 0 && next.owner == last_owner_;
      last_owner_ = 0;
      if (its_own && events_.on_owner_cleared) events_.on_owner_cleared(std::move(last_name_));
      return;
    }
  }
}

void DeliveryQueue::deliver_capture(RawCapture& raw) {
  const std::uint64_t previous_owner = last_owner_;
  last_owner_ = 0;
  // Asked right after the copy was read, which is almost always while its program still runs.
  ProgramNames names = name_source_ && raw.owner != 0 ? name_source_(raw.owner) : ProgramNames{};
  for (const std::string& name : names.all) {
    if (std::find(ignored_.begin(), ignored_.end(), name) != ignored_.end()) {
      if (note_) note_("info", "a copy by " + name + " was not stored: the program is ignored");
      return;
    }
  }
  if (!raw.files && raw.bytes.empty()) {
    // Nothing to keep; from the program whose copy came last it takes that copy back.
    if (raw.owner != 0 && raw.owner == previous_owner && events_.on_owner_cleared)
      events_.on_owner_cleared(std::move(last_name_));
    return;
  }
  Result<ClipContent> content =
      raw.files ? Result<ClipContent>(std::move(*raw.files))
                : content_from_bytes(raw.format, raw.target, std::move(raw.bytes));
  if (!content) {
    if (note_) note_("info", "a copy was not stored: " + content.error());
    return;
  }
  last_owner_ = raw.owner;
  last_name_ = names.shown;
  if (events_.on_capture) events_.on_capture(Capture{std::move(*content), std::move(names.shown)});
}

}  // namespace bw::daemon
