#include "quintell/runtime.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "quintell/detail/waiter.h"
#include "quintell/log.h"

namespace quintell {
namespace detail {

struct TaskState {
  asio::cancellation_signal signal;  // touched only on the strand
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  // Let go when the task ends: a handle may outlive the runtime, and a strand must not.
  std::optional<Executor> strand;
  std::vector<Waiter*> joiners;

  explicit TaskState(const Executor& ex) : strand(make_task_strand(ex)) {}

  // A strand over the io_context's own executor fits inside an any_io_executor, so that asio's
  // executor operations on the task's behalf (every post and every wait) copy it without
  // allocating; a strand over a type-erased executor would be allocated for each of them.
  static Executor make_task_strand(const Executor& ex) {
    if (auto* io = ex.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
    return asio::make_strand(ex);
  }

  // Called on the strand when the task has ended, or by the runtime, after its workers have
  // stopped, for a task that will never run again.
  void finish() {
    // The handler in the slot holds the strand too.
    signal.slot().clear();
    std::vector<Waiter*> woken;
    std::optional<Executor> gone;
    {
      std::lock_guard lock(mutex);
      finished = true;
      woken.swap(joiners);
      gone.swap(strand);
    }
    cv.notify_all();
    for (auto* w : woken) w->wake({});
  }
};

// Knows the live tasks of one io_context, so that the runtime can stop them before it ends.
class TaskRegistry : public asio::execution_context::service {
 public:
  using key_type = TaskRegistry;
  static inline asio::execution_context::id id;
  explicit TaskRegistry(asio::execution_context& ctx) : service(ctx) {}

  void add(const std::shared_ptr<TaskState>& task) {
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](auto& w) { return w.expired(); });
    tasks_.push_back(task);
  }

  std::vector<std::shared_ptr<TaskState>> live() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<TaskState>> out;
    for (auto& w : tasks_)
      if (auto t = w.lock()) out.push_back(std::move(t));
    return out;
  }

 private:
  void shutdown() override {}
  std::mutex mutex_;
  std::vector<std::weak_ptr<TaskState>> tasks_;
};

}  // namespace detail

namespace {
void abort_task(const std::shared_ptr<detail::TaskState>& state) {
  std::optional<Executor> strand;
  {
    std::lock_guard lock(state->mutex);
    if (state->finished) return;
    strand = state->strand;
  }
  // The signal belongs to the task's strand: emitting it there cannot race the task itself.
  asio::post(*strand, [state] {
    bool done;
    {
      std::lock_guard lock(state->mutex);
      done = state->finished;
    }
    if (!done) state->signal.emit(asio::cancellation_type::terminal);
  });
}
}  // namespace

void TaskHandle::abort() const {
  if (state_) abort_task(state_);
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

Task<void> TaskHandle::join() const {
  if (!state_) co_return;
  auto state = state_;
  // Named, not temporaries of the co_await: g++ 12 destroys such lambdas twice.
  auto enqueue = [state](detail::Waiter* w) {
    std::lock_guard lock(state->mutex);
    if (state->finished) return false;
    state->joiners.push_back(w);
    return true;
  };
  auto dequeue = [state](detail::Waiter* w) {
    std::lock_guard lock(state->mutex);
    return std::erase(state->joiners, w) != 0;
  };
  detail::Waiter waiter;
  co_await detail::async_suspend(waiter, enqueue, dequeue, asio::use_awaitable);
}

bool TaskHandle::wait_finished(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->finished; });
}

TaskHandle spawn(Executor ex, Task<void> task) {
  auto state = std::make_shared<detail::TaskState>(ex);
  asio::use_service<detail::TaskRegistry>(asio::query(ex, asio::execution::context)).add(state);
  const auto strand = *state->strand;
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(
                     state->signal.slot(), asio::bind_executor(strand, [state](std::exception_ptr e) {
                       if (e) {
                         try {
                           std::rethrow_exception(e);
                         } catch (const boost::system::system_error& err) {
                           if (err.code() != asio::error::operation_aborted)
                             log::error("quintell_desktop", "task stopped: {}", err.what());
                         } catch (const std::exception& err) {
                           log::error("quintell_desktop", "task stopped: {}", err.what());
                         } catch (...) {
                           log::error("quintell_desktop", "task stopped");
                         }
                       }
                       state->finish();
                     })));
  TaskHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

Runtime::Runtime(unsigned threads) : work_(context_.get_executor()) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  auto& registry = asio::use_service<detail::TaskRegistry>(context_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int round = 0; round < 3; ++round) {
    auto tasks = registry.live();
    // More than one round: a task may spawn others while it unwinds.
    for (auto& t : tasks) abort_task(t);
    for (auto& t : tasks) {
      std::unique_lock lock(t->mutex);
      t->cv.wait_until(lock, deadline, [&] { return t->finished; });
    }
  }
  work_.reset();
  context_.stop();
  for (auto& t : threads_) t.join();
  for (auto& t : registry.live()) t->finish();
}

}  // namespace quintell
