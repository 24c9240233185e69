// The delivery thread: decodes what the X thread read and calls the daemon, in order.
#include "delivery_queue.hpp"

#include <exception>
#include <utility>

#include "source_app.hpp"

namespace bw::daemon {

DeliveryQueue::DeliveryQueue(std::unique_ptr<XConnection> lookup_x, ClipboardEvents events,
                             Note note)
    : lookup_x_(std::move(lookup_x)), events_(std::move(events)), note_(std::move(note)) {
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

void DeliveryQueue::push_capture(RawCapture capture) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Delivery{std::move(capture)});
  }
  cv_.notify_one();
}

void DeliveryQueue::push_owner_gone() {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Delivery{});
  }
  cv_.notify_one();
}

void DeliveryQueue::replace_lookup(std::unique_ptr<XConnection> lookup_x) {
  const std::lock_guard lock(mutex_);
  new_lookup_x_ = std::move(lookup_x);
}

std::optional<std::string> DeliveryQueue::source_app(Window owner) {
  {
    const std::lock_guard lock(mutex_);
    if (new_lookup_x_) lookup_x_ = std::move(new_lookup_x_);
  }
  if (!lookup_x_ || lookup_x_->lost()) return std::nullopt;
  return source_app_of(*lookup_x_, owner);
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
      if (!next.capture) {
        if (events_.on_owner_gone) {
          owner_gone_caller_.store(std::this_thread::get_id());
          events_.on_owner_gone();
          owner_gone_caller_.store(std::thread::id{});
        }
        continue;
      }
      RawCapture& raw = *next.capture;
      std::optional<std::string> source = source_app(raw.owner);
      Result<ClipContent> content =
          raw.files ? Result<ClipContent>(std::move(*raw.files))
                    : content_from_bytes(raw.format, raw.target, std::move(raw.bytes));
      if (!content) {
        if (note_) note_("info", "a copy was not stored: " + content.error());
        continue;
      }
      if (events_.on_capture) events_.on_capture(Capture{std::move(*content), std::move(source)});
    } catch (const std::exception& e) {
      if (note_) note_("error", std::string("the clipboard handler failed: ") + e.what());
    } catch (...) {
      if (note_) note_("error", "the clipboard handler failed");
    }
  }
}

}  // namespace bw::daemon
