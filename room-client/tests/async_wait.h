#pragma once
// Awaiting with a deadline, for tests that drive the runtime from a plain thread.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <optional>

#include "quintell/runtime.h"

namespace room_client::testing {

// The task's value, or nothing when `limit` passed first (the task is then cancelled).
template <class T>
quintell::Task<std::optional<T>> within(quintell::Task<T> task, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto result = co_await (std::move(task) || timer.async_wait(boost::asio::use_awaitable));
  if (result.index() == 0) co_return std::get<0>(std::move(result));
  co_return std::nullopt;
}

// For values that cannot be default-made, which Runtime::block_on needs.
template <class T>
quintell::Task<std::optional<T>> boxed(quintell::Task<T> task) {
  co_return co_await std::move(task);
}

}  // namespace room_client::testing
