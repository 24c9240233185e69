// A task run on a thread of its own at a fixed interval, until it is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace bw::daemon {

class RepeatingTask {
 public:
  // The first run comes one interval after the start. The interval is measured on the steady
  // clock, so setting the system clock neither hurries nor holds back a run.
  RepeatingTask(std::chrono::milliseconds interval, std::function<void()> task);
  // Waits for a run under way, then stops.
  ~RepeatingTask();
  RepeatingTask(const RepeatingTask&) = delete;
  RepeatingTask& operator=(const RepeatingTask&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;  // last: started after everything it uses
};

}  // namespace bw::daemon
