#pragma once
// One suspended task, woken exactly once: by a notification or by its cancellation.
//
// The waiter lives in the waiting task's own frame, and its wake-up is built in storage of its
// own, so that a steady stream of waits costs the heap nothing: a frame stream woken from a
// decoder thread for every frame would otherwise allocate on a thread that asio's recycling
// allocator cannot serve.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace quintell::detail {

// Hands out the one block of a waiter's wake-up storage, and the heap for anything larger. It
// never writes to the storage: the block may be given back after the waiter's frame is gone
// (when a runtime ends with the wake-up still queued, destroying it destroys that frame).
template <class T>
struct WakeAllocator {
  using value_type = T;
  static constexpr std::size_t block_size = 256;

  void* block;

  explicit WakeAllocator(void* b) : block(b) {}
  template <class U>
  WakeAllocator(const WakeAllocator<U>& other) noexcept : block(other.block) {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) <= block_size && alignof(T) <= alignof(std::max_align_t)) return static_cast<T*>(block);
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept {
    if (static_cast<void*>(p) != block) ::operator delete(p);
  }
  template <class U>
  bool operator==(const WakeAllocator<U>& other) const noexcept {
    return block == other.block;
  }
};

class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  // A waiter still holding its task is part of that task's frame: nothing can be done for it.
  ~Waiter() = default;

  // Keeps the completion handler of the suspended task until wake.
  template <class Handler>
  void arm(Handler handler) {
    static_assert(sizeof(Handler) <= sizeof(handler_) && alignof(Handler) <= alignof(std::max_align_t),
                  "the handler does not fit the waiter");
    ::new (static_cast<void*>(handler_)) Handler(std::move(handler));
    wake_ = &wake_with<Handler>;
  }

  // Resumes the task on its own executor, never inside the caller. Called once per arm, by
  // whoever took the waiter out of its primitive (a notifier or the task's cancellation),
  // from any thread.
  void wake(boost::system::error_code ec) { std::exchange(wake_, nullptr)(*this, ec); }

 private:
  template <class Handler>
  static void wake_with(Waiter& self, boost::system::error_code ec) {
    auto* stored = std::launder(reinterpret_cast<Handler*>(self.handler_));
    Handler handler(std::move(*stored));
    stored->~Handler();
    auto ex = boost::asio::get_associated_executor(handler);
    auto resume = [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); };
    if (auto io = io_executor(ex)) {
      // One step through the io_context in this waiter's own storage; the step onto the task's
      // strand then runs on a worker thread, whose recycling allocator serves it.
      boost::asio::post(*io, boost::asio::bind_allocator(WakeAllocator<void>(self.wake_op_),
                                                         [ex, resume = std::move(resume)]() mutable {
                                                           boost::asio::dispatch(ex, std::move(resume));
                                                         }));
    } else {
      boost::asio::post(ex, std::move(resume));
    }
  }

  template <class Executor>
  static std::optional<boost::asio::io_context::executor_type> io_executor(const Executor& ex) {
    using IoExecutor = boost::asio::io_context::executor_type;
    if constexpr (std::is_same_v<Executor, boost::asio::any_io_executor>) {
      if (auto* strand = ex.template target<boost::asio::strand<IoExecutor>>()) return strand->get_inner_executor();
      if (auto* io = ex.template target<IoExecutor>()) return *io;
    }
    return std::nullopt;
  }

  void (*wake_)(Waiter&, boost::system::error_code) = nullptr;
  alignas(std::max_align_t) unsigned char handler_[64];
  alignas(std::max_align_t) unsigned char wake_op_[WakeAllocator<void>::block_size];
};

// Suspends the calling task on `waiter`, which must live in the calling task's frame.
// `enqueue(w)` registers the waiter with the primitive and returns false when there is nothing
// to wait for. A cancellation runs `dequeue(w)`, which returns whether it took the waiter out,
// and if so ends the wait with operation_aborted. A notifier that takes the waiter out of the
// primitive (under the primitive's lock) wakes it. The task always resumes on its own executor,
// never inside a notifier.
template <class Token, class Enqueue, class Dequeue>
auto async_suspend(Waiter& waiter, Enqueue enqueue, Dequeue dequeue, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, Waiter* w, Enqueue enqueue, Dequeue dequeue) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        w->arm(std::move(handler));
        if (!enqueue(w)) {
          w->wake({});
          return;
        }
        if (slot.is_connected()) {
          slot.assign([w, dequeue = std::move(dequeue)](boost::asio::cancellation_type) mutable {
            if (dequeue(w)) w->wake(boost::asio::error::operation_aborted);
          });
        }
      },
      token, &waiter, std::move(enqueue), std::move(dequeue));
}

}  // namespace quintell::detail
