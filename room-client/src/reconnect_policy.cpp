/*
 * Looks up the wait before a reconnect attempt in a fixed table, indexed by the attempt number.
 */
#include "reconnect_policy.h"

#include <algorithm>
#include <array>

namespace room_client {

std::optional<std::chrono::milliseconds> reconnect_delay(int attempt, double jitter) {
  using std::chrono::milliseconds;
  constexpr std::array<int, reconnect_attempts> delays_ms{0, 300, 1200, 2700, 4800, 7000, 7000, 7000, 7000, 7000};
  if (attempt < 0 || attempt >= reconnect_attempts) return std::nullopt;
  auto delay = milliseconds(delays_ms[static_cast<std::size_t>(attempt)]);
  // Jitter is clamped to 0..1 and adds up to one second: attempt 3 with jitter 0.5 waits 2700 +
  // 500 = 3200 ms, while attempt 1 waits just 300 ms.
  if (attempt >= 2) delay += milliseconds(static_cast<int>(std::clamp(jitter, 0.0, 1.0) * 1000));
  return delay;
}

}  // namespace room_client
