#pragma once
// The asynchronous runtime: worker threads running one io_context, tasks as C++20 coroutines.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace quintell {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {
struct TaskState;
}

// The handle of a spawned task. Copies share the task; dropping every copy leaves it running.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Stops the task at its next wait (at once, when it is waiting). Safe from any thread.
  void abort() const;
  bool finished() const;
  // Waits until the task has ended, by itself or aborted.
  Task<void> join() const;
  // For plain threads (tests): blocks until the task has ended; false on time-out.
  bool wait_finished(std::chrono::milliseconds timeout) const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend TaskHandle spawn(Executor, Task<void>);
  std::shared_ptr<detail::TaskState> state_;
};

namespace detail {
inline void throw_if_aborted(const asio::cancellation_state& state) {
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

// Where a wait that finds its value ready still honours an abort: the task steps off its
// strand once, so that an abort asked for while it was busy is delivered, and then stops if
// it was aborted. Without it a task fed faster than it works would never see its abort.
inline Task<void> abort_point() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  throw_if_aborted(co_await asio::this_coro::cancellation_state);
}
}  // namespace detail

// Starts `task` on a strand of its own on `ex`. An abort ends the task quietly; any other
// exception is a broken invariant: it ends the task and is logged at error level.
TaskHandle spawn(Executor ex, Task<void> task);

class Runtime {
 public:
  explicit Runtime(unsigned threads = 4);
  // Aborts every task still running, waits a bounded time for them, then stops the workers.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return context_.get_executor(); }
  // Whether the calling thread is one of this runtime's workers (which must not destroy it).
  bool in_worker() { return context_.get_executor().running_in_this_thread(); }

  // Runs `task` to completion, blocking the calling thread. Never call it from a worker.
  template <class T>
  T block_on(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(executor(), std::move(task), [&promise](std::exception_ptr e, auto&&... value) {
      if (e)
        promise.set_exception(e);
      else
        promise.set_value(std::move(value)...);
    });
    return future.get();
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace quintell
