#pragma once
// A monotonic clock that moves only when the test says so, and counts its readings so that a
// test can wait until the pump has looked at a frame.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "vcam/clock.h"

namespace vcam::testing {

class ManualClock {
 public:
  ManualClock();
  // The function to hand to Vcam or the pump; it shares this clock.
  MonotonicClock function() const;
  void advance(std::chrono::nanoseconds by);
  std::uint64_t reads() const;
  bool wait_for_reads(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::chrono::steady_clock::time_point now;
    std::uint64_t reads = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace vcam::testing
