// Joining and leaving, over and over, with the persona's video flowing: run under AddressSanitizer
// and LeakSanitizer, this shows that nothing is left behind and nothing is touched after release.
#include <gtest/gtest.h>

#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "test_server.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/vcam.h"

namespace room_client {
namespace {

using namespace std::chrono_literals;

TEST(VcamCycles, StartAndLeaveFiftyTimes) {
  testing::TestServer server;
  server.publish("cycles", "persona", 320, 240, 30);
  auto record = std::make_shared<vcam::testing::SinkRecord>();
  {
    quintell::Runtime rt{4};
    vcam::Vcam vcam(std::make_unique<vcam::testing::RecordingSink>(record),
                    make_livekit_connector(rt.executor(), {.connect_timeout = 30s, .loopback_only = true}),
                    rt.executor());
    for (int cycle = 0; cycle < 50; ++cycle) {
      auto started = rt.block_on(vcam.start(server.url(), server.token("cycles", "viewer")));
      ASSERT_TRUE(started) << "cycle " << cycle << ": " << started.error().text();
      ASSERT_TRUE(record->wait_for_frames(record->frames() + 1, 30s)) << "cycle " << cycle << ": no frame";
      rt.block_on(vcam.leave_room());
      ASSERT_EQ(vcam.current_status(), vcam::VcamStatus::idle());
    }
  }
  EXPECT_TRUE(server.wait_for_participant("cycles", "viewer", false));
  EXPECT_EQ(server.stats("cycles")["joins"]["viewer"], 50);
}

}  // namespace
}  // namespace room_client
