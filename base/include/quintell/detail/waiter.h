#pragma once
// One suspended task, woken exactly once: by a notification or by its cancellation.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace quintell::detail {

class Waiter {
 public:
  using Completion = std::move_only_function<void(boost::system::error_code)>;
  explicit Waiter(Completion completion) : completion_(std::move(completion)) {}

  // False when the waiter was already woken.
  bool complete(boost::system::error_code ec) {
    std::unique_lock lock(mutex_);
    if (!completion_) return false;
    auto c = std::move(completion_);
    completion_ = nullptr;
    lock.unlock();
    c(ec);
    return true;
  }

 private:
  std::mutex mutex_;
  Completion completion_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// Suspends the calling task. `enqueue(w)` registers the waiter with the primitive and returns
// false when there is nothing to wait for. A cancellation runs `dequeue(w)` and ends the wait
// with operation_aborted. The task always resumes on its own executor, never inside a notifier.
template <class Token, class Enqueue, class Dequeue>
auto async_suspend(Enqueue enqueue, Dequeue dequeue, Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
      [](auto handler, Enqueue enqueue, Dequeue dequeue) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>([h = std::move(handler)](boost::system::error_code ec) mutable {
          auto ex = boost::asio::get_associated_executor(h);
          boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
        });
        if (!enqueue(waiter)) {
          waiter->complete({});
          return;
        }
        if (slot.is_connected()) {
          slot.assign([waiter, dequeue = std::move(dequeue)](boost::asio::cancellation_type) mutable {
            dequeue(waiter);
            waiter->complete(boost::asio::error::operation_aborted);
          });
        }
      },
      token, std::move(enqueue), std::move(dequeue));
}

}  // namespace quintell::detail
