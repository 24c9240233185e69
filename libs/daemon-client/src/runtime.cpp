// The thread pool that runs the daemon link's tasks.
#include <algorithm>
#include <asio/post.hpp>
#include <exception>

#include "bw/infra/crash_reporter.hpp"
#include "runtime_impl.hpp"

namespace bw::client {

void report_task_panic(std::exception_ptr error) noexcept {
  bw::infra::report_panic(error);
}

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  threads = std::max(threads, 1U);
  impl_->threads.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      // A handler that throws leaves run(); report it and keep serving the other tasks.
      for (;;) {
        try {
          impl->context.run();
          return;
        } catch (...) {
          report_task_panic(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  impl_->keep_alive.reset();
  impl_->context.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // The context's destructor destroys the abandoned tasks, closing their connections.
}

void Runtime::post(std::function<void()> work) {
  asio::post(impl_->context, [work = std::move(work)] {
    try {
      work();
    } catch (...) {
      report_task_panic(std::current_exception());
    }
  });
}

unsigned Runtime::thread_count() const noexcept {
  return static_cast<unsigned>(impl_->threads.size());
}

}  // namespace bw::client
