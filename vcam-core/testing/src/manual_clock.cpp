/*
 * Gives tests a steady_clock time that moves only through advance() and counts every reading. The
 * ManualClock and each clock function share one State, so waits and readings agree.
 */
#include "vcam/testing/manual_clock.h"

namespace vcam::testing {

ManualClock::ManualClock() : state_(std::make_shared<State>()) {
  // Far from the epoch, so that the pump's back-dated start cannot underflow.
  state_->now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
}

MonotonicClock ManualClock::function() const {
  // The closure copies the State pointer, so it stays valid after the ManualClock is gone.
  return [state = state_] {
    std::chrono::steady_clock::time_point now;
    {
      std::lock_guard lock(state->mutex);
      now = state->now;
      ++state->reads;
    }
    state->cv.notify_all();
    return now;
  };
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(state_->mutex);
  state_->now += by;
}

std::uint64_t ManualClock::reads() const {
  std::lock_guard lock(state_->mutex);
  return state_->reads;
}

bool ManualClock::wait_for_reads(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->reads >= count; });
}

}  // namespace vcam::testing
