// Thumbnails of stored pictures, made on a worker thread so that a big picture never delays the
// next capture. The picture decoder makes them (its header says how they are cut).
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bw/infra/result.hpp"

namespace bw::daemon {

// Writes the thumbnail of `picture` to `thumbnail` (atomically). Nothing is decoded in this
// process. Any thread.
Status write_thumbnail(const std::filesystem::path& picture,
                       const std::filesystem::path& thumbnail);

class Thumbnailer {
 public:
  Thumbnailer();
  ~Thumbnailer();  // finishes the queued pictures, then stops
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  // Queues a picture; its thumbnail is written beside it. Any thread, never blocks on the work.
  void enqueue(std::filesystem::path picture);
  // Waits until the queue is empty and the worker idle (tests and shutdown).
  void wait_idle();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::filesystem::path> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace bw::daemon
