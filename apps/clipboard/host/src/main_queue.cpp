// One idle source drains a locked FIFO, so posts from several threads keep one global order.
#include "bw/host/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace bw::host {
namespace {

class GlibMainQueue final : public MainQueue, public std::enable_shared_from_this<GlibMainQueue> {
 public:
  void post(std::function<void()> work) override {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(work));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) {
      // The source holds a reference to the queue until it has drained it.
      auto* self = new std::shared_ptr<GlibMainQueue>(shared_from_this());
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &GlibMainQueue::drain, self, &GlibMainQueue::release);
      g_source_attach(source, g_main_context_default());
      g_source_unref(source);
    }
  }

 private:
  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<GlibMainQueue>*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self.mutex_);
      batch.swap(self.pending_);
      self.scheduled_ = false;
    }
    for (auto& work : batch) {
      if (work) work();
    }
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<GlibMainQueue>*>(data); }

  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool scheduled_ = false;
};

}  // namespace

std::shared_ptr<MainQueue> MainQueue::create() {
  return std::make_shared<GlibMainQueue>();
}

}  // namespace bw::host
