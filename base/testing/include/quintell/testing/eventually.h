#pragma once
// Tests wait on a condition with a deadline, never on a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace quintell::testing {

// Checks `condition` until it holds (true) or `timeout` has passed (false).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quintell::testing
