/*
 * Counts the attempts of one reconnect series against the policy's delays and its total deadline.
 */
#include "reconnect_series.h"

#include <algorithm>

namespace room_client {

std::optional<ReconnectSeries::Clock::duration> ReconnectSeries::next_attempt(Clock::time_point now, double jitter) {
  if (attempts_ < 0 || static_cast<std::size_t>(attempts_) >= policy_.delays.size()) return std::nullopt;
  Clock::duration delay = policy_.delays[static_cast<std::size_t>(attempts_)];
  if (attempts_ >= 2)
    delay += std::chrono::duration_cast<Clock::duration>(policy_.jitter * std::clamp(jitter, 0.0, 1.0));
  // A refused attempt is not counted: with 58 s gone of a 60 s total, a 3 s delay returns nothing
  // and attempts_ stays as it was.
  if (now + delay >= deadline()) return std::nullopt;
  ++attempts_;
  return delay;
}

}  // namespace room_client
