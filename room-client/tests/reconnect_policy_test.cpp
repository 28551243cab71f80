// The series of attempts that takes a lost room up again, on the real policy and a clock of the
// test's own: its delays, its bounds, and what ends it.
#include "reconnect_series.h"

#include <gtest/gtest.h>

namespace room_client {
namespace {

using namespace std::chrono_literals;
using Clock = ReconnectSeries::Clock;
using std::chrono::milliseconds;

milliseconds ms(Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d); }

TEST(ReconnectPolicy, TheJsSdksDelaysWithJitterFromTheThirdAttempt) {
  for (double jitter : {0.0, 0.5, 1.0, 7.0}) {
    SCOPED_TRACE(jitter);
    auto j = milliseconds(static_cast<int>(std::min(jitter, 1.0) * 1000));
    const std::vector<milliseconds> expected{0ms,       300ms,     1200ms + j, 2700ms + j, 4800ms + j,
                                             7000ms + j, 7000ms + j, 7000ms + j, 7000ms + j, 7000ms + j};
    Clock::time_point now{};
    ReconnectSeries series(ReconnectPolicy{}, now);
    std::vector<milliseconds> delays;
    // Every attempt fails at once.
    while (auto delay = series.next_attempt(now, jitter)) {
      delays.push_back(ms(*delay));
      now += *delay;
    }
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(series.attempts(), 10);
    EXPECT_LT(now - series.started(), ReconnectPolicy{}.total) << "the delays alone overrun the total";
  }
}

// A server that lets each attempt in and drops it at once gets the same series as one that
// refuses every attempt: no attempt starts afresh at 0 s.
TEST(ReconnectPolicy, ReconnectsLostBeforeTheyHeldGoOnWithTheSameSeries) {
  Clock::time_point now{};
  ReconnectSeries series(ReconnectPolicy{}, now);
  std::vector<milliseconds> delays;
  while (auto delay = series.next_attempt(now, 0.0)) {
    delays.push_back(ms(*delay));
    now += *delay + 500ms;
    series.reconnected(now);
    now += ReconnectPolicy{}.hold - 1ms;
    EXPECT_FALSE(series.held(now));
    series.lost();
  }
  // Held for 10 s less a millisecond each time, the series runs into its 60 s before its tenth
  // attempt.
  EXPECT_EQ(delays, (std::vector<milliseconds>{0ms, 300ms, 1200ms, 2700ms, 4800ms}));
  EXPECT_LE(now - series.started(), ReconnectPolicy{}.total + ReconnectPolicy{}.hold);
}

TEST(ReconnectPolicy, AReconnectThatHoldsEndsTheSeries) {
  Clock::time_point now{};
  ReconnectSeries series(ReconnectPolicy{}, now);
  ASSERT_TRUE(series.next_attempt(now, 0.0));
  EXPECT_FALSE(series.held(now + 1h)) << "held before it reconnected";
  series.reconnected(now + 200ms);
  EXPECT_FALSE(series.held(now + 200ms + ReconnectPolicy{}.hold - 1ms));
  EXPECT_TRUE(series.held(now + 200ms + ReconnectPolicy{}.hold));
  series.lost();
  EXPECT_FALSE(series.held(now + 1h)) << "a loss undoes the reconnect";
}

TEST(ReconnectPolicy, AnAttemptThatWouldStartPastTheTotalIsNotMade) {
  ReconnectPolicy policy;
  policy.delays = {0ms, 5s};
  policy.total = 5s;
  Clock::time_point now{};
  ReconnectSeries series(policy, now);
  EXPECT_TRUE(series.next_attempt(now, 0.0));
  EXPECT_FALSE(series.next_attempt(now, 0.0)) << "would start at the total";
  EXPECT_EQ(series.attempts(), 1);
  EXPECT_EQ(series.deadline(), now + 5s);
}

}  // namespace
}  // namespace room_client
