#pragma once
// An unbounded queue from any number of senders to one receiver, in order, dropping nothing.
// It ends when the last copy of the sender is gone and everything sent has been taken.
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quintell/detail/waiter.h"
#include "quintell/runtime.h"

namespace quintell {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;
  bool closed = false;
  Waiter* waiter = nullptr;

  void close() {
    Waiter* w;
    {
      std::lock_guard lock(mutex);
      closed = true;
      w = std::exchange(waiter, nullptr);
    }
    if (w) w->wake({});
  }
};

template <class T>
struct QueueSenderToken {
  explicit QueueSenderToken(std::shared_ptr<QueueState<T>> s) : state(std::move(s)) {}
  QueueSenderToken(const QueueSenderToken&) = delete;
  QueueSenderToken& operator=(const QueueSenderToken&) = delete;
  ~QueueSenderToken() { state->close(); }
  std::shared_ptr<QueueState<T>> state;
};
}  // namespace detail

template <class T>
class QueueReceiver;

template <class T>
class QueueSender {
 public:
  // False when the receiver is gone.
  bool send(T item) const {
    auto& state = token_->state;
    detail::Waiter* w;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return false;
      state->items.push_back(std::move(item));
      w = std::exchange(state->waiter, nullptr);
    }
    if (w) w->wake({});
    return true;
  }

  // True while the receiver is suspended waiting for an item (for tests).
  bool receiver_waiting() const {
    std::lock_guard lock(token_->state->mutex);
    return token_->state->waiter != nullptr;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  std::shared_ptr<detail::QueueSenderToken<T>> token_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  ~QueueReceiver() {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      state_->items.clear();
    }
  }

  // The next item, or nothing once the queue has ended.
  Task<std::optional<T>> next() {
    co_await detail::abort_point();
    auto state = state_;
    // Named, not temporaries of the co_await: g++ 12 destroys such lambdas twice.
    auto enqueue = [state](detail::Waiter* w) {
      std::lock_guard lock(state->mutex);
      if (!state->items.empty() || state->closed) return false;
      state->waiter = w;
      return true;
    };
    auto dequeue = [state](detail::Waiter* w) {
      std::lock_guard lock(state->mutex);
      if (state->waiter != w) return false;
      state->waiter = nullptr;
      return true;
    };
    detail::Waiter waiter;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty()) {
          T item = std::move(state->items.front());
          state->items.pop_front();
          co_return item;
        }
        if (state->closed) co_return std::nullopt;
      }
      co_await detail::async_suspend(waiter, enqueue, dequeue, asio::use_awaitable);
      // An abort asked for before the wake-up wins over it.
      detail::throw_if_aborted(co_await asio::this_coro::cancellation_state);
    }
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  QueueSender<T> sender;
  sender.token_ = std::make_shared<detail::QueueSenderToken<T>>(state);
  return {std::move(sender), QueueReceiver<T>(state)};
}

}  // namespace quintell
