#pragma once
// Follows a Vcam's status from a task of its own and keeps every value it saw.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "quintell/runtime.h"
#include "vcam/vcam.h"

namespace room_client::testing {

class StatusLog {
 public:
  StatusLog(quintell::Runtime& rt, const vcam::Vcam& vcam) : state_(std::make_shared<State>()) {
    task_ = quintell::spawn(rt.executor(), follow(state_, vcam.subscribe_status()));
  }
  ~StatusLog() {
    task_.abort();
    task_.wait_finished(std::chrono::seconds(5));
  }

  // Waits until the status that was seen last equals `want`.
  bool wait_for(const vcam::VcamStatus& want, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return !state_->seen.empty() && state_->seen.back() == want; });
  }

  std::vector<vcam::VcamStatus> seen() const {
    std::lock_guard lock(state_->mutex);
    return state_->seen;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<vcam::VcamStatus> seen;
  };

  static quintell::Task<void> follow(std::shared_ptr<State> state, vcam::StatusReceiver rx) {
    while (co_await rx.changed()) {
      auto now = rx.current();
      {
        // A wake-up can bring the value an earlier one already read (the channel hands out the
        // current value, not the one that woke it): that is no new status.
        std::lock_guard lock(state->mutex);
        if (state->seen.empty() || state->seen.back() != now) state->seen.push_back(now);
      }
      state->cv.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  quintell::TaskHandle task_;
};

}  // namespace room_client::testing
