// The Runtime's private side: its I/O context and the way tasks are started on it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "bw/client/runtime.hpp"

namespace bw::client {

struct Runtime::Impl {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> keep_alive{context.get_executor()};
  std::vector<std::jthread> threads;
};

// Reports an exception that escaped a task to the panic hook; only that task is abandoned.
void report_task_panic(std::exception_ptr error) noexcept;

// Starts `task` detached on its own strand of the runtime, so the task's operations and their
// time-outs never run at the same time on two threads. Any thread.
template <class Executor>
void spawn_task(const Executor& executor, asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(executor), std::move(task), [](std::exception_ptr error) {
    if (error) report_task_panic(error);
  });
}

inline void spawn_task(Runtime& runtime, asio::awaitable<void> task) {
  spawn_task(runtime.impl().context.get_executor(), std::move(task));
}

}  // namespace bw::client
