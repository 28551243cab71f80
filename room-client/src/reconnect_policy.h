#pragma once
// How often and how long a room whose connection was lost is tried again: the bounds of the
// official LiveKit SDKs.
#include <chrono>
#include <cstdint>
#include <optional>

namespace room_client {

// Ten attempts, as both the JS and the Rust SDK make.
inline constexpr int reconnect_attempts = 10;
// All attempts together, delays included. The ten delays add up to 52 s at most; this bound
// also stops a server that takes connections but never answers from stretching ten attempts
// of the connect bound each to minutes.
inline constexpr std::chrono::seconds reconnect_total{60};

// The wait before attempt `attempt` (0 for the first), or nothing past the last one. The JS
// SDK's delays: 0, 0.3, 1.2, 2.7, 4.8 s, then 7 s, with `jitter` (0 to 1) of a further second
// from the third attempt on, so that the clients of a restarted server do not all come back
// at once.
std::optional<std::chrono::milliseconds> reconnect_delay(int attempt, double jitter);

}  // namespace room_client
