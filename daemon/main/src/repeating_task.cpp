/*
 * A thread sleeps one interval on stop_, runs the task with mutex_ released, and loops until the
 * destructor sets stopping_, wakes it and joins it.
 */
#include "repeating_task.hpp"

#include <utility>

namespace bw::daemon {

RepeatingTask::RepeatingTask(std::chrono::milliseconds interval, std::function<void()> task)
    : thread_([this, interval, task = std::move(task)] {
        std::unique_lock lock(mutex_);
        while (!stop_.wait_for(lock, interval, [&] { return stopping_; })) {
          lock.unlock();
          task();
          lock.lock();
        }
      }) {}

RepeatingTask::~RepeatingTask() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

}  // namespace bw::daemon
