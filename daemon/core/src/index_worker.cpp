// The long texts' indexing, on the store's worker thread or stepped by the caller.
#include "index_worker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "bw/infra/log.hpp"
#include "store_state.hpp"

namespace bw::daemon {
namespace fs = std::filesystem;

IndexWorker::IndexWorker(Step step) : step_(std::move(step)) {
  thread_ = std::thread([this] { run(); });
  wake();
}

IndexWorker::~IndexWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IndexWorker::note_request() noexcept {
  last_request_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                      std::memory_order_relaxed);
}

bool IndexWorker::quiet() const noexcept {
  const std::chrono::steady_clock::duration since(
      std::chrono::steady_clock::now().time_since_epoch().count() -
      last_request_.load(std::memory_order_relaxed));
  return since > kQuietAfter;
}

void IndexWorker::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
    idle_now_ = false;
  }
  wake_.notify_all();
}

void IndexWorker::wake_at(std::chrono::steady_clock::time_point when) {
  {
    std::lock_guard lock(mutex_);
    alarm_ = when;
    idle_now_ = false;
  }
  wake_.notify_all();
}

void IndexWorker::discard(std::vector<fs::path> files) {
  {
    std::lock_guard lock(mutex_);
    for (auto& file : files) doomed_.push_back(std::move(file));
  }
  wake();
}

Status IndexWorker::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return idle_now_ || stopping_; });
  if (error_) return fail(*error_);
  return {};
}

// While the store serves requests, slices of indexing of one chunk each, each followed by a
// pause twice as long as the slice: two thirds of the database's time stay free for captures,
// lists and searches while a huge text is indexed. Once nothing has asked for a moment, many
// chunks per transaction and no pause: a 100 MB text took minutes the other way, mostly
// pausing. A request that comes then waits for one batch at most, and the batches after it are
// back to slices with pauses.
void IndexWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto due = [&] { return alarm_ && std::chrono::steady_clock::now() >= *alarm_; };
    while (!stopping_ && !woken_ && !due()) {
      if (alarm_) {
        wake_.wait_until(lock, *alarm_);
      } else {
        wake_.wait(lock);
      }
    }
    if (stopping_) return;
    woken_ = false;
    if (due()) alarm_.reset();
    error_.reset();
    for (;;) {
      const auto doomed = std::exchange(doomed_, {});
      lock.unlock();
      std::error_code ec;
      for (const auto& file : doomed) fs::remove(file, ec);
      const auto started = std::chrono::steady_clock::now();
      const bool alone = quiet();
      auto more = step_(alone ? kQuietBatch : std::chrono::milliseconds(0));
      const auto took = std::chrono::steady_clock::now() - started;
      lock.lock();
      if (!more) {
        infra::log_error("rs", fmt::format("cannot index a long text: {}", more.error()));
        error_ = more.error();
        break;
      }
      if (!*more || stopping_) break;
      // A request that came during the batch is let in before anything more is done.
      if (alone && quiet()) continue;
      wake_.wait_for(
          lock,
          std::max<std::chrono::steady_clock::duration>(2 * took, std::chrono::milliseconds(1)),
          [&] { return stopping_; });
      if (stopping_) return;
    }
    if (!woken_ && !alarm_) {
      idle_now_ = true;
      idle_.notify_all();
    }
  }
}

// Each slice in its own short transaction; with a budget, slices go on in the same transaction
// until it is spent.
Result<bool> index_slice(StoreState& state, std::chrono::milliseconds budget) {
  std::lock_guard lock(state.mutex);
  erase_if_due(state);
  const auto started = std::chrono::steady_clock::now();
  sql::Transaction tx(state.db.get());
  if (auto s = tx.begin(); !s) return fail(s.error());
  Result<bool> more;
  do {
    more = state.text_index.step();
    if (!more) return fail(more.error());
  } while (*more && std::chrono::steady_clock::now() - started < budget);
  if (auto s = tx.commit(); !s) return fail(s.error());
  if (state.text_index.take_dropped()) erase_soon(state);
  if (*more) return true;
  // Pages freed by removals go back to the system once nothing else is queued, a few
  // megabytes at a time: a removed 100 MB text frees thousands of pages.
  return reclaim_some_space(state.db.get());
}

Result<bool> Store::index_step(std::chrono::milliseconds budget) {
  return index_slice(*state_, budget);
}

Status Store::wait_for_search_index() {
  if (state_->worker) return state_->worker->wait_idle();
  for (;;) {
    auto more = index_step();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

}  // namespace bw::daemon
