// The camera core (Vcam) on the real room client against the test room server.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>

#include "quintell/log.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "status_log.h"
#include "test_server.h"
#include "vcam_fixture.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/vcam.h"

namespace room_client {
namespace {

using namespace std::chrono_literals;
using testing::StatusLog;
using testing::TestServer;
using vcam::VcamStatus;

// Fixture on the shared test-server base, whose runtime, camera core, server, recording sink and
// log capture the tests use; `start` asks the server for a token for `identity` in `room` and
// blocks until the core's start has a result. The default identity "viewer" is the one the leave
// test later looks for on the server.
class VcamRoom : public testing::VcamOnTestServer {
 protected:
  quintell::Result<void> start(const std::string& room, const std::string& identity = "viewer") {
    return rt_.block_on(vcam_.start(server_->url(), server_->token(room, identity)));
  }
};

// Drops every idle status from a log so that the comparison of status sequences does not depend on
// whether an idle report was recorded around the start.
std::vector<VcamStatus> without_idle(std::vector<VcamStatus> seen) {
  std::erase(seen, VcamStatus::idle());
  return seen;
}

// Blue, green, red of the picture at (x, y).
std::array<int, 3> bgr(const std::vector<std::uint8_t>& frame, int x, int y) {
  // Frames hold 4 bytes per pixel in rows of camera_width pixels, and the first three are read as
  // blue, green and red; with a width of 1280, (80, 360) starts at byte (360 * 1280 + 80) * 4 =
  // 1843520.
  auto* p = &frame[(static_cast<std::size_t>(y) * vcam::camera_width + x) * 4];
  return {p[0], p[1], p[2]};
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, const char* where) {
  // Each channel may be 40 steps off, so a picture that reaches the sink close to, but not exactly
  // at, the published colours still passes.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 40) << where << ", channel " << i;
}

TEST_F(VcamRoom, StartFollowsThePersonaAndLetterboxesItsVideo) {
  // A non-persona participant publishes first, at a different size, so the test can show that the
  // core passes over its video.
  server_->publish("stream", "guest", 1280, 720, 30, /*persona=*/false);
  StatusLog log(rt_, vcam_);
  auto started = start("stream");
  ASSERT_TRUE(started) << started.error().text();
  // With only the guest publishing, start returns while the core is still waiting for the persona.
  EXPECT_EQ(vcam_.current_status(), VcamStatus::waiting_for_persona());

  auto persona = server_->publish("stream", "persona", 320, 240);
  // The streaming status carries the persona's own size, 320x240, not the camera's 1280x720.
  ASSERT_TRUE(log.wait_for(VcamStatus::streaming(320, 240)));
  EXPECT_EQ(without_idle(log.seen()), (std::vector{VcamStatus::connecting(), VcamStatus::waiting_for_persona(),
                                                   VcamStatus::streaming(320, 240)}));
  auto messages = capture_.messages("vcam_core");
  // One subscription message in total, and one naming the persona's track sid, together show that
  // the guest's track was never subscribed.
  auto subscribed = std::ranges::count_if(messages, [](auto& m) { return m.starts_with("vcam: persona video subscribed ("); });
  EXPECT_EQ(subscribed, 1) << "the guest's video was taken for the persona's";
  EXPECT_EQ(std::ranges::count(messages, "vcam: persona video subscribed (" + persona.at("trackSid").get<std::string>() + ")"), 1);

  // 320x240 fills 960x720 between black bars of 160 columns.
  ASSERT_TRUE(record_->wait_for_frames(3, 10s));
  auto frame = record_->last_frame();
  ASSERT_EQ(frame.size(), 1280u * 720u * 4u);
  // The picture is 960 wide in four colour bands of 240 columns from column 160: their middles are
  // 280, 520, 760 and 1000, and the bars' middles are 80 and 1200, all on the middle row 360.
  expect_near(bgr(frame, 80, 360), {0, 0, 0}, "left bar");
  expect_near(bgr(frame, 1200, 360), {0, 0, 0}, "right bar");
  expect_near(bgr(frame, 280, 360), {0, 0, 255}, "red");
  expect_near(bgr(frame, 520, 360), {0, 255, 0}, "green");
  expect_near(bgr(frame, 760, 360), {255, 0, 0}, "blue");
  expect_near(bgr(frame, 1000, 360), {255, 255, 255}, "white");
  // Each test leaves the room before the fixture is torn down.
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamRoom, UnpublishedPersonaClearsTheCameraAndWaits) {
  server_->publish("gone", "persona", 320, 240);
  StatusLog log(rt_, vcam_);
  ASSERT_TRUE(start("gone"));
  ASSERT_TRUE(log.wait_for(VcamStatus::streaming(320, 240)));
  // The clear count is taken before the unpublish, so the check below sees exactly the one clear
  // the persona's departure causes.
  auto clears = record_->clears();

  server_->unpublish("gone", "persona");
  ASSERT_TRUE(log.wait_for(VcamStatus::waiting_for_persona()));
  EXPECT_EQ(record_->clears(), clears + 1);
  auto messages = capture_.messages("vcam_core");
  EXPECT_EQ(std::ranges::count(messages, "vcam: persona video gone"), 1);
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamRoom, EndedRoomWarnsAndGoesIdle) {
  server_->publish("ended", "persona", 320, 240);
  StatusLog log(rt_, vcam_);
  ASSERT_TRUE(start("ended"));
  ASSERT_TRUE(log.wait_for(VcamStatus::streaming(320, 240)));

  // The server ends the room with the reason "RoomDeleted", which the core is expected to log as a
  // warning and then report idle.
  server_->end_room("ended", "RoomDeleted");
  ASSERT_TRUE(log.wait_for(VcamStatus::idle()));
  auto records = capture_.records("vcam_core");
  EXPECT_NE(std::ranges::find(records, quintell::log::Record{quintell::log::Level::warn, "vcam_core",
                                                             "vcam: disconnected: RoomDeleted"}),
            records.end());
  rt_.block_on(vcam_.leave_room());
}

TEST_F(VcamRoom, FailedStartsCarryTheClientsText) {
  unsigned short closed_port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  auto unreachable = "ws://127.0.0.1:" + std::to_string(closed_port);
  struct Case {
    std::string url;
    std::string token;
    std::string text;
  };
  // One start with a malformed token against the live server, one with a valid token against the
  // closed port; each must fail with exactly this text and leave the same text in the error
  // status.
  for (const auto& c : {Case{server_->url(), "not-a-token",
                             "could not join the room: the server refused the access token: invalid authorization token"},
                        Case{unreachable, server_->token("nowhere", "viewer"),
                             "could not join the room: the server 127.0.0.1:" + std::to_string(closed_port) +
                                 " refused the connection (is the address right and the server running?)"}}) {
    auto started = rt_.block_on(vcam_.start(c.url, c.token));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), c.text);
    EXPECT_EQ(vcam_.current_status(), VcamStatus::error(c.text));
  }
}

TEST_F(VcamRoom, LeaveRoomLeavesAndNoFrameFollows) {
  server_->publish("leave", "persona", 320, 240);
  ASSERT_TRUE(start("leave"));
  // Frames must be arriving and the server must see the viewer in the room, so that the leave
  // interrupts a running stream.
  ASSERT_TRUE(record_->wait_for_frames(2, 15s));
  ASSERT_TRUE(server_->wait_for_participant("leave", "viewer", true));

  rt_.block_on(vcam_.leave_room());
  // Frames recorded up to the moment the leave returned; anything beyond this counts as arriving
  // after the leave.
  auto frames = record_->frames();
  EXPECT_EQ(vcam_.current_status(), VcamStatus::idle());
  EXPECT_TRUE(server_->wait_for_participant("leave", "viewer", false, 2s));
  // The persona goes on sending at 30 frames a second, so a pump still running would deliver
  // dozens within a second. One frame the pump was already converting when it was stopped may
  // still land after the leave, as the camera core allows.
  EXPECT_FALSE(record_->wait_for_frames(frames + 2, 1s)) << "frames keep coming after the leave";
}

TEST_F(VcamRoom, EverySizeChangeReportsStreaming) {
  // The persona starts at 1280x720, shrinks, then returns to its first size. Three streaming
  // reports show that a return to an earlier size is reported again.
  server_->publish("sizes", "persona", 1280, 720);
  StatusLog log(rt_, vcam_);
  ASSERT_TRUE(start("sizes"));
  ASSERT_TRUE(log.wait_for(VcamStatus::streaming(1280, 720)));
  server_->resize("sizes", "persona", 640, 360);
  ASSERT_TRUE(log.wait_for(VcamStatus::streaming(640, 360)));
  server_->resize("sizes", "persona", 1280, 720);
  ASSERT_TRUE(log.wait_for(VcamStatus::streaming(1280, 720)));

  auto seen = log.seen();
  EXPECT_EQ(std::ranges::count_if(seen, [](auto& s) { return s.state == VcamStatus::State::streaming; }), 3);
  std::vector<std::string> sizes;
  // Keeps only the size messages, leaving out the subscription and "gone" messages that share the
  // prefix.
  for (auto& m : capture_.messages("vcam_core"))
    if (m.starts_with("vcam: persona video ") && !m.starts_with("vcam: persona video subscribed") &&
        m != "vcam: persona video gone")
      sizes.push_back(m);
  EXPECT_EQ(sizes, (std::vector<std::string>{"vcam: persona video 1280x720", "vcam: persona video 640x360",
                                             "vcam: persona video 1280x720"}));
  rt_.block_on(vcam_.leave_room());
}

}  // namespace
}  // namespace room_client
