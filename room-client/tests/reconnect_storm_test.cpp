// A server or network that lets each reconnect in and breaks it again at once, and a server that
// hands out tokens no header can carry: the camera on the real room client keeps its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "quintell/log.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"
#include "room_client/livekit_connector.h"
#include "server_suite.h"
#include "status_log.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/vcam.h"

namespace room_client {
namespace {

using namespace std::chrono_literals;
using quintell::log::Level;
using quintell::testing::eventually;
using vcam::VcamStatus;

// The real policy's shape with short delays, so that a whole series takes seconds.
ReconnectPolicy quick_policy() {
  ReconnectPolicy policy;
  policy.delays = {0ms, 50ms, 100ms, 150ms, 200ms, 250ms};
  policy.jitter = 0ms;
  return policy;
}

class ReconnectStorm : public testing::ServerSuite {
 protected:
  // Joins `room` with the persona streaming, on a camera whose room client has `policy`.
  void stream(const std::string& room, ReconnectPolicy policy) {
    vcam_.emplace(std::make_unique<vcam::testing::RecordingSink>(record_),
                  make_livekit_connector(rt_.executor(), {.connect_timeout = 15s,
                                                          .loopback_only = true,
                                                          .reconnect = std::move(policy)}),
                  rt_.executor());
    status_.emplace(rt_, *vcam_);
    server_->publish(room, "persona", 320, 240);
    token_ = server_->token(room, "viewer");
    auto started = rt_.block_on(vcam_->start(server_->url(), token_));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(status_->wait_for(VcamStatus::streaming(320, 240)));
    ASSERT_TRUE(record_->wait_for_frames(2, 10s));
  }

  void TearDown() override {
    if (vcam_) rt_.block_on(vcam_->leave_room());
    status_.reset();
    vcam_.reset();
  }

  std::size_t logged(Level level, std::string_view prefix) const {
    auto records = capture_.records();
    return std::ranges::count_if(records, [&](auto& r) { return r.level == level && r.message.starts_with(prefix); });
  }

  void expect_no_token_logged() const {
    for (const auto& r : capture_.records())
      EXPECT_EQ(r.message.find(token_), std::string::npos) << "the token was logged: " << r.message;
  }

  quintell::log::Capture capture_{"info"};
  quintell::Runtime rt_{4};
  std::shared_ptr<vcam::testing::SinkRecord> record_ = std::make_shared<vcam::testing::SinkRecord>();
  std::optional<vcam::Vcam> vcam_;
  std::optional<testing::StatusLog> status_;
  std::string token_;
};

// Each attempt is let in and ended again at once: the series runs its attempts, with its delays,
// and the room ends saying that the client could not connect again.
TEST_F(ReconnectStorm, AttemptsEndedAtOnceRunOutTheSeriesAndEndTheRoom) {
  struct Case {
    std::string action;
    const char* back;  // how an attempt that got in is logged
    const char* counter;  // what the server counts of them
  };
  for (const auto& c : {Case{"drop", "resumed room", "resumes"}, Case{"RESUME", "resumed room", "resumes"},
                        Case{"RECONNECT", "rejoined room", "joins"}}) {
    SCOPED_TRACE(c.action);
    std::string room = "storm-" + c.action;
    auto policy = quick_policy();
    ASSERT_NO_FATAL_FAILURE(stream(room, policy));
    auto began = std::chrono::steady_clock::now();
    server_->storm(room, "viewer", c.action);
    // Without a bound the storm goes on for ever.
    ASSERT_TRUE(status_->wait_for(VcamStatus::idle(), 60s)) << "the storm was not bounded";
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    auto stats = server_->stats(room);
    std::printf("%s storm: room ended after %.1f s, %d %s\n", c.action.c_str(), took, testing::counted(stats, c.counter),
                c.counter);

    EXPECT_EQ(logged(Level::warn, "vcam: disconnected: JoinFailure"), 1u);
    EXPECT_EQ(logged(Level::warn, "could not reconnect to room " + room + " after 6 attempts"), 1u);
    // Attempts that got in count for the series: the server saw no more of them than it allows.
    EXPECT_GE(logged(Level::info, c.back), 1u) << "no attempt got in: the storm did not happen";
    EXPECT_LE(testing::counted(stats, c.counter), static_cast<int>(policy.delays.size()) + 1) << stats.dump();
    // The camera saw the persona go and come back on rejoins, and then the room end.
    auto seen = status_->seen();
    EXPECT_EQ(seen.back(), VcamStatus::idle());
    for (const auto& s : seen)
      EXPECT_TRUE(s == VcamStatus::idle() || s == VcamStatus::connecting() || s == VcamStatus::waiting_for_persona() ||
                  s == VcamStatus::streaming(320, 240))
          << "status " << s.to_json();
    expect_no_token_logged();
    rt_.block_on(vcam_->leave_room());
    capture_.clear();
  }
}

// A token no header can carry, refreshed by the server, is not taken: the next resume presents
// the one before it.
TEST_F(ReconnectStorm, ARefreshedTokenNoHeaderCanCarryIsRefused) {
  ASSERT_NO_FATAL_FAILURE(stream("refresh", ReconnectPolicy{}));
  struct Case {
    std::string token;
    std::string warning;
  };
  int resumes = 0;
  for (const auto& c : {Case{token_ + "\r\nX-Injected: 1", "holds a character that no token has"},
                        Case{std::string(70'000, 'a'), "is too long (70000 bytes, at most 32768)"}}) {
    SCOPED_TRACE(c.warning);
    server_->refresh_token("refresh", "viewer", c.token);
    ASSERT_TRUE(eventually([&] { return logged(Level::warn, "kept the access token: the server's new one " + c.warning); }, 10s));
    server_->drop_signal("refresh", "viewer");
    ++resumes;
    ASSERT_TRUE(eventually([&] { return server_->counted("refresh", "resumes") == resumes; }, 10s))
        << "the resume did not get in";
  }
  EXPECT_EQ(server_->counted("refresh", "joins"), 1);
  expect_no_token_logged();
}

}  // namespace
}  // namespace room_client
