#pragma once
// The monotonic clock the frame pump paces by. Tests hand in their own; empty means steady_clock.
#include <chrono>
#include <functional>

namespace vcam {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point now(const MonotonicClock& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace vcam
