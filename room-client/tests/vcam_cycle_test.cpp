// Joining and leaving, over and over, with the persona's video flowing: run under AddressSanitizer
// and LeakSanitizer, this shows that nothing is left behind and nothing is touched after release.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "quintell/log.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"
#include "room_client/livekit_connector.h"
#include "test_server.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/vcam.h"

namespace room_client {
namespace {

using namespace std::chrono_literals;

// Starts the camera in `room` with the persona's video flowing, waits for a frame, runs
// `in_session` and leaves, fifty times; the camera and its runtime are gone when it returns.
void start_and_leave_fifty_times(testing::TestServer& server, const std::string& room,
                                 const std::function<void(vcam::testing::SinkRecord&, int cycle)>& in_session = {}) {
  server.publish(room, "persona", 320, 240, 30);
  auto record = std::make_shared<vcam::testing::SinkRecord>();
  quintell::Runtime rt{4};
  vcam::Vcam vcam(std::make_unique<vcam::testing::RecordingSink>(record),
                  make_livekit_connector(rt.executor(), {.connect_timeout = 30s, .loopback_only = true}),
                  rt.executor());
  for (int cycle = 0; cycle < 50; ++cycle) {
    auto started = rt.block_on(vcam.start(server.url(), server.token(room, "viewer")));
    ASSERT_TRUE(started) << "cycle " << cycle << ": " << started.error().text();
    ASSERT_TRUE(record->wait_for_frames(record->frames() + 1, 30s)) << "cycle " << cycle << ": no frame";
    if (in_session) {
      in_session(*record, cycle);
      if (::testing::Test::HasFatalFailure()) return;
    }
    rt.block_on(vcam.leave_room());
    ASSERT_EQ(vcam.current_status(), vcam::VcamStatus::idle());
  }
}

TEST(VcamCycles, StartAndLeaveFiftyTimes) {
  testing::TestServer server;
  ASSERT_NO_FATAL_FAILURE(start_and_leave_fifty_times(server, "cycles"));
  EXPECT_TRUE(server.wait_for_participant("cycles", "viewer", false));
  EXPECT_EQ(server.stats("cycles")["joins"]["viewer"], 50);
}

// The same with the signalling dropped and resumed in every session, so that what a resume makes
// and replaces (sockets, reading tasks, the attempt's task) is shown to go too.
TEST(VcamCycles, StartDropResumeAndLeaveFiftyTimes) {
  testing::TestServer server;
  quintell::log::Capture capture("info");
  auto resumed = [&] {
    auto messages = capture.messages("livekit");
    return std::ranges::count_if(messages, [](auto& m) { return m.starts_with("resumed room resumes"); });
  };
  ASSERT_NO_FATAL_FAILURE(
      start_and_leave_fifty_times(server, "resumes", [&](vcam::testing::SinkRecord& record, int cycle) {
        server.drop_signal("resumes", "viewer");
        ASSERT_TRUE(quintell::testing::eventually([&] { return resumed() == cycle + 1; }, 30s))
            << "cycle " << cycle << ": not resumed";
        ASSERT_TRUE(record.wait_for_frames(record.frames() + 1, 30s))
            << "cycle " << cycle << ": no frame after the resume";
      }));
  EXPECT_TRUE(server.wait_for_participant("resumes", "viewer", false));
  auto stats = server.stats("resumes");
  EXPECT_EQ(stats["joins"]["viewer"], 50);
  EXPECT_EQ(stats["resumes"]["viewer"], 50);
}

}  // namespace
}  // namespace room_client
