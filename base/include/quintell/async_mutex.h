#pragma once
// An asynchronous lock with a single holder: a waiter suspends its task, not its thread.
// Waiters get the lock in the order they asked for it.
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>

#include "quintell/detail/waiter.h"
#include "quintell/runtime.h"

namespace quintell {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_) owner_->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_;
  };

  Task<Guard> lock() {
    co_await detail::abort_point();
    // Named, not temporaries of the co_await: g++ 12 destroys such lambdas twice.
    auto enqueue = [this](detail::Waiter* w) {
      std::lock_guard l(mutex_);
      if (!held_) {
        held_ = true;
        return false;
      }
      waiters_.push_back(w);
      return true;
    };
    auto dequeue = [this](detail::Waiter* w) {
      std::lock_guard l(mutex_);
      return std::erase(waiters_, w) != 0;
    };
    detail::Waiter waiter;
    co_await detail::async_suspend(waiter, enqueue, dequeue, asio::use_awaitable);
    Guard guard(this);
    // An abort asked for before the lock came wins; the guard passes the lock on.
    detail::throw_if_aborted(co_await asio::this_coro::cancellation_state);
    co_return std::move(guard);
  }

  bool is_locked() const {
    std::lock_guard l(mutex_);
    return held_;
  }

 private:
  void unlock() {
    detail::Waiter* next;
    {
      std::lock_guard l(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = waiters_.front();
      waiters_.pop_front();
    }
    // Hand the lock straight over: a waiter taken out here can no longer be cancelled out of
    // the queue, and one aborted meanwhile passes the lock on from its guard.
    next->wake({});
  }

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<detail::Waiter*> waiters_;
};

}  // namespace quintell
