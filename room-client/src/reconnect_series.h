#pragma once
// One series of attempts to take a lost room up again, under a ReconnectPolicy.
#include <chrono>
#include <optional>

#include "room_client/reconnect_policy.h"

namespace room_client {

class ReconnectSeries {
 public:
  using Clock = std::chrono::steady_clock;

  // The series of a connection lost at `now`.
  ReconnectSeries(ReconnectPolicy policy, Clock::time_point now) : policy_(std::move(policy)), started_(now) {}

  // Counts the next attempt and returns the wait before it (`jitter` from 0 to 1 picks its share
  // of the policy's jitter), or nothing when the series is spent: every attempt made, or the
  // attempt would start past the series' total.
  std::optional<Clock::duration> next_attempt(Clock::time_point now, double jitter);
  // The room is back at `now`: the series ends if it holds until `now` + the policy's hold.
  void reconnected(Clock::time_point now) { reconnected_ = now; }
  // Lost again: the series goes on.
  void lost() { reconnected_.reset(); }
  bool held(Clock::time_point now) const { return reconnected_ && now - *reconnected_ >= policy_.hold; }

  int attempts() const { return attempts_; }
  Clock::time_point started() const { return started_; }
  // No attempt of the series goes on past this.
  Clock::time_point deadline() const { return started_ + policy_.total; }
  const ReconnectPolicy& policy() const { return policy_; }

 private:
  ReconnectPolicy policy_;
  Clock::time_point started_;
  int attempts_ = 0;
  std::optional<Clock::time_point> reconnected_;
};

}  // namespace room_client
