#include "reconnect_policy.h"

#include <gtest/gtest.h>

namespace room_client {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectPolicy, TheJsSdksDelaysWithJitterFromTheThirdAttempt) {
  struct Case {
    int attempt;
    double jitter;
    std::optional<milliseconds> delay;
  };
  for (const auto& c : {Case{0, 1.0, milliseconds(0)}, Case{1, 1.0, milliseconds(300)},
                        Case{2, 0.0, milliseconds(1200)}, Case{2, 0.5, milliseconds(1700)},
                        Case{3, 0.0, milliseconds(2700)}, Case{4, 1.0, milliseconds(5800)},
                        Case{5, 0.0, milliseconds(7000)}, Case{9, 1.0, milliseconds(8000)},
                        Case{9, 7.0, milliseconds(8000)}, Case{10, 0.0, std::nullopt}, Case{-1, 0.0, std::nullopt}})
    EXPECT_EQ(reconnect_delay(c.attempt, c.jitter), c.delay) << "attempt " << c.attempt << ", jitter " << c.jitter;
}

TEST(ReconnectPolicy, AllDelaysFitTheOverallBound) {
  milliseconds sum{0};
  for (int attempt = 0; attempt < reconnect_attempts; ++attempt) sum += *reconnect_delay(attempt, 1.0);
  EXPECT_EQ(sum, milliseconds(52'000));
  EXPECT_LT(sum, reconnect_total);
}

}  // namespace
}  // namespace room_client
