// The store's worker thread: indexes the rest of long texts, drops the index of removed ones,
// hands freed pages back and deletes large text files, all outside the requests that caused it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bw/infra/result.hpp"

namespace bw::daemon {

class IndexWorker {
 public:
  // One slice of work within the budget (0: the smallest slice); answers whether work remains.
  // Runs on the worker thread and takes the store's lock itself.
  using Step = std::function<Result<bool>(std::chrono::milliseconds budget)>;

  // Starts the thread and lets it look for work left by the last run.
  explicit IndexWorker(Step step);
  // Stops the thread; a slice under way is finished first.
  ~IndexWorker();
  IndexWorker(const IndexWorker&) = delete;
  IndexWorker& operator=(const IndexWorker&) = delete;

  // Any thread: a request came, so slices stay short for a while.
  void note_request() noexcept;
  // Any thread: work was queued.
  void wake();
  // Any thread: work falls due at `when`, which replaces the time asked for before.
  void wake_at(std::chrono::steady_clock::time_point when);
  // Any thread: files to delete on the worker (unlinking a 100 MB file took 70 ms).
  void discard(std::vector<std::filesystem::path> files);
  // Any thread: returns once no work remains, with the last slice's failure if it failed.
  Status wait_idle();

 private:
  static constexpr std::chrono::milliseconds kQuietAfter{500}, kQuietBatch{25};
  bool quiet() const noexcept;
  void run();

  const Step step_;
  std::atomic<std::chrono::steady_clock::rep> last_request_{0};  // any thread
  // The members below are shared by the worker and the callers, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  bool woken_ = false, idle_now_ = true, stopping_ = false;
  std::optional<std::chrono::steady_clock::time_point> alarm_;
  std::optional<std::string> error_;
  std::vector<std::filesystem::path> doomed_;
  std::thread thread_;  // last: started after everything it uses
};

}  // namespace bw::daemon
