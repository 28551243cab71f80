#pragma once
// The single-slot stream of decoded video frames: at most one untaken frame, a newer frame
// replaces it. The stream ends only when closed; releasing the reading end closes it and
// detaches it from its source.
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quintell/detail/waiter.h"
#include "quintell/log.h"
#include "quintell/runtime.h"

namespace quintell {

namespace detail {
template <class T>
struct FrameSlotState {
  std::mutex mutex;
  std::optional<T> frame;
  bool closed = false;
  std::uint64_t dropped = 0;
  Waiter* waiter = nullptr;
};
}  // namespace detail

// The writing end, held by the frame source (a decoder thread). Copies share one stream.
template <class T>
class FrameStreamWriter {
 public:
  FrameStreamWriter() = default;
  explicit FrameStreamWriter(std::shared_ptr<detail::FrameSlotState<T>> state) : state_(std::move(state)) {}

  // False once the stream is closed: the source may forget this writer.
  bool push(T frame) const {
    detail::Waiter* w;
    std::uint64_t dropped = 0;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return false;
      if (state_->frame) dropped = ++state_->dropped;
      state_->frame = std::move(frame);
      w = std::exchange(state_->waiter, nullptr);
    }
    if (dropped == 1 || (dropped != 0 && dropped % 100 == 0))
      log::warn("libwebrtc", "native video stream queue overflow; dropped {} queued frames", dropped);
    if (w) w->wake({});
    return true;
  }

  void close() const {
    detail::Waiter* w;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      w = std::exchange(state_->waiter, nullptr);
    }
    if (w) w->wake({});
  }

  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  std::shared_ptr<detail::FrameSlotState<T>> state_;
};

// The reading end, owned by one task.
template <class T>
class FrameStream {
 public:
  // `detach` runs once when this end is released, so the source can stop feeding it.
  explicit FrameStream(std::function<void()> detach = {})
      : state_(std::make_shared<detail::FrameSlotState<T>>()), detach_(std::move(detach)) {}
  FrameStream(FrameStream&& other) noexcept
      : state_(std::move(other.state_)), detach_(std::exchange(other.detach_, nullptr)) {}
  FrameStream& operator=(FrameStream&&) = delete;
  ~FrameStream() {
    if (!state_) return;
    FrameStreamWriter<T>(state_).close();
    {
      std::lock_guard lock(state_->mutex);
      state_->frame.reset();
    }
    if (detach_) detach_();
  }

  FrameStreamWriter<T> writer() const { return FrameStreamWriter<T>(state_); }
  void set_detach(std::function<void()> detach) { detach_ = std::move(detach); }

  // The newest untaken frame, or nothing once the stream is closed.
  Task<std::optional<T>> next() {
    co_await detail::abort_point();
    auto state = state_;
    // Named, not temporaries of the co_await: g++ 12 destroys such lambdas twice.
    auto enqueue = [state](detail::Waiter* w) {
      std::lock_guard lock(state->mutex);
      if (state->frame || state->closed) return false;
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
        if (state->frame) {
          std::optional<T> out = std::move(state->frame);
          state->frame.reset();
          co_return out;
        }
        if (state->closed) co_return std::nullopt;
      }
      co_await detail::async_suspend(waiter, enqueue, dequeue, asio::use_awaitable);
      // An abort asked for before the wake-up wins over it.
      detail::throw_if_aborted(co_await asio::this_coro::cancellation_state);
    }
  }

  std::uint64_t dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
  }

 private:
  std::shared_ptr<detail::FrameSlotState<T>> state_;
  std::function<void()> detach_;
};

}  // namespace quintell
