#pragma once
// How a room whose connection was lost is taken up again, and for how long: by default the
// bounds the official LiveKit SDKs give one reconnect.
#include <chrono>
#include <vector>

namespace room_client {

struct ReconnectPolicy {
  // The wait before each attempt of a series, one entry an attempt: the JS SDK's 0, 0.3, 1.2, 2.7
  // and 4.8 s, then 7 s, for the ten attempts that both the JS and the Rust SDK make.
  std::vector<std::chrono::milliseconds> delays{
      std::chrono::milliseconds(0),    std::chrono::milliseconds(300),  std::chrono::milliseconds(1200),
      std::chrono::milliseconds(2700), std::chrono::milliseconds(4800), std::chrono::milliseconds(7000),
      std::chrono::milliseconds(7000), std::chrono::milliseconds(7000), std::chrono::milliseconds(7000),
      std::chrono::milliseconds(7000)};
  // Up to this much more, at random, from the third attempt on, so that the clients of a
  // restarted server do not all come back at once.
  std::chrono::milliseconds jitter{1000};
  // The whole series, delays included. The delays add up to 52 s at most; this bound also stops a
  // server that takes connections but never answers from stretching the series to minutes.
  std::chrono::milliseconds total{60'000};
  // A series ends only once the reconnected room has held this long; a loss before then goes on
  // with the same series (its next delay, its attempts left, its time left), so a server or a
  // network that lets each attempt in and fails it again at once meets the same bounds as one that
  // refuses them.
  std::chrono::milliseconds hold{10'000};
};

}  // namespace room_client
