#pragma once
// A channel that holds one value and a version. A write replaces the value, advances the
// version and wakes every waiting receiver; it never fails and needs no receiver. A receiver
// that comes back later than several writes sees them as one change carrying the last value.
// The channel closes when the sender goes; a waiting receiver is then told so.
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "quintell/detail/waiter.h"
#include "quintell/runtime.h"

namespace quintell {

namespace detail {
template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::vector<Waiter*> waiters;

  // Under the lock, so that the list keeps its storage: a wake only queues the task's resumption.
  void wake_all() {
    std::lock_guard lock(mutex);
    for (auto* w : waiters) w->wake({});
    waiters.clear();
  }
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // Has seen the value current when it was made.
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
  }

  // True once the version differs from the one seen (which then becomes the one seen);
  // false when the channel has closed with nothing new to see.
  Task<bool> changed() {
    co_await detail::abort_point();
    auto state = state_;
    // Named, not temporaries of the co_await: g++ 12 destroys such lambdas twice.
    auto dequeue = [state](detail::Waiter* w) {
      std::lock_guard lock(state->mutex);
      return std::erase(state->waiters, w) != 0;
    };
    detail::Waiter waiter;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return true;
        }
        if (state->closed) co_return false;
      }
      auto enqueue = [state, seen = seen_](detail::Waiter* w) {
        std::lock_guard lock(state->mutex);
        if (state->version != seen || state->closed) return false;
        state->waiters.push_back(w);
        return true;
      };
      co_await detail::async_suspend(waiter, enqueue, dequeue, asio::use_awaitable);
      // An abort asked for before the wake-up wins over it.
      detail::throw_if_aborted(co_await asio::this_coro::cancellation_state);
    }
  }

  // A copy of the current value, taken under the channel's lock.
  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

// The sending end. Share it through std::shared_ptr; the channel closes with the last share.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : state_(std::make_shared<detail::WatchState<T>>()) {
    state_->value = std::move(initial);
  }
  ~WatchSender() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->wake_all();
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;

  void send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake_all();
  }

  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace quintell
