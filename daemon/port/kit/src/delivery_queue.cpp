// The delivery thread: decodes what the port's thread read and calls the daemon, in order.
#include "bw/daemon/port/delivery_queue.hpp"

#include <exception>
#include <utility>

namespace bw::daemon {

// The thread starts in the body, after every member it reads is built, so run() never sees a
// half-made queue.
DeliveryQueue::DeliveryQueue(ClipboardEvents events, PortNote note, NameSource name_source)
    : events_(std::move(events)), note_(std::move(note)), name_source_(std::move(name_source)) {
  thread_ = std::thread([this] { run(); });
}

DeliveryQueue::~DeliveryQueue() {
  {
    const std::lock_guard lock(mutex_);
    // Stopping does not drop what waits: run() returns only once the queue is empty, so the join
    // below lasts until every queued copy and owner-gone news has been handed on.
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
    // A Delivery without a capture stands for the owner going away, so that news keeps its place
    // among the copies.
    queue_.push_back(Delivery{});
  }
  cv_.notify_one();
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
    // A handler that throws is noted and the loop goes on with the next delivery; an exception
    // never ends the delivery thread.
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
  if (!next.capture) {
    if (events_.on_owner_gone) {
      // The id is set only for the length of the call, so answering_owner_gone() is true just for
      // calls made from inside the handler.
      owner_gone_caller_.store(std::this_thread::get_id());
      events_.on_owner_gone();
      owner_gone_caller_.store(std::thread::id{});
    }
    return;
  }
  RawCapture& raw = *next.capture;
  // Asked right after the copy was read, which is almost always while its program still runs.
  std::optional<std::string> source =
      name_source_ && raw.owner != 0 ? name_source_(raw.owner) : std::nullopt;
  // Files were decoded on the port's thread and pass straight through; text and pictures are
  // decoded here, and a refused one is noted as info without on_capture being called.
  Result<ClipContent> content =
      raw.files ? Result<ClipContent>(std::move(*raw.files))
                : content_from_bytes(raw.format, raw.target, std::move(raw.bytes));
  if (!content) {
    if (note_) note_("info", "a copy was not stored: " + content.error());
    return;
  }
  if (events_.on_capture) events_.on_capture(Capture{std::move(*content), std::move(source)});
}

}  // namespace bw::daemon
