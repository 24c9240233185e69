// The asynchronous run time the program owns: one I/O context served by a small thread pool.
// Every daemon exchange, the lease keeper and the change relay run as tasks on it.
#pragma once

#include <functional>
#include <memory>

namespace bw::client {

class Runtime {
 public:
  // Starts `threads` worker threads (at least one). Any thread.
  explicit Runtime(unsigned threads = 2);
  // Stops the pool and joins its threads. Tasks still running are abandoned: their connections
  // are closed and their completion callbacks are never called. Not from a pool thread.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `work` on one of the pool's threads. An exception that escapes it goes to the panic
  // hook and the pool goes on. Any thread.
  void post(std::function<void()> work);

  unsigned thread_count() const noexcept;

  struct Impl;
  // The private side used by the library's own tasks.
  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bw::client
