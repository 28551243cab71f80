// The real client against the test room server: joining, the persona's video, the order of the
// room's events, leaving and being sent away.
#include <gtest/gtest.h>

#include <api/video/i420_buffer.h>

#include <algorithm>
#include <memory>
#include <variant>

#include "async_wait.h"
#include "quintell/log.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"
#include "room_client/livekit_connector.h"
#include "server_suite.h"

namespace room_client {
namespace {

using namespace std::chrono_literals;
using testing::within;

// Every test in this suite talks to the shared test server through one connector on a four-thread
// runtime, and each helper blocks on that runtime, so a test body reads as plain sequential steps.
class RoomSession : public testing::ServerSuite {
 protected:
  // Turns a failed connect into an exception, so a test can take the connection by value; the
  // exception still fails the test and carries the server's error text.
  vcam::RoomConnection join(const std::string& room, const std::string& identity) {
    auto joined = connect(server_->url(), server_->token(room, identity), {});
    if (!joined) throw std::runtime_error("join failed: " + joined.error().text());
    return std::move(*joined);
  }

  // Blocks until the connector finishes and hands back its Result whole, so tests can check
  // refusals as well as joins; url, token and options are passed on unchanged.
  quintell::Result<vcam::RoomConnection> connect(std::string url, std::string token, vcam::ConnectOptions options) {
    return *rt_.block_on(testing::boxed(connector_->connect(std::move(url), std::move(token), options)));
  }

  // The next event, or a failure when none comes within `limit`.
  std::optional<vcam::RoomEvent> next(vcam::RoomEvents& events, std::chrono::milliseconds limit = 15s) {
    // An empty result from `within` means the limit passed and becomes an exception; an empty
    // event inside it is the end of the stream and goes back to the caller, which some tests
    // expect.
    auto got = rt_.block_on(within(events.next(), limit));
    if (!got) throw std::runtime_error("no room event within the limit");
    return std::move(*got);
  }

  // Skips the events the core does not read.
  vcam::RoomEvent next_core_event(vcam::RoomEvents& events) {
    // OtherRoomEvent values are skipped; an ended stream throws, because every caller here waits
    // for a real core event.
    for (;;) {
      auto event = next(events);
      if (!event) throw std::runtime_error("the event stream ended");
      if (!std::holds_alternative<vcam::OtherRoomEvent>(*event)) return std::move(*event);
    }
  }

  // Declared before connector_ because members are built in order and connector_ takes
  // rt_.executor(); in reverse order the connector would be built from a runtime that does not
  // exist yet, and it is also destroyed before the runtime.
  quintell::Runtime rt_{4};
  std::shared_ptr<vcam::RoomConnector> connector_ =
      make_livekit_connector(rt_.executor(), {.connect_timeout = 15s, .loopback_only = true});
};

// Y, U, V of the test pattern's bars, BT.601 limited range.
struct Bar {
  int y, u, v;
};
// The table runs in the order expect_test_pattern samples: entry i is checked at the centre of the
// i-th quarter of the width.
constexpr Bar bars[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};

// Samples the middle row once per bar at x = (2i+1)·w/8; for w = 320, h = 240 that is x = 40, 120,
// 200, 280 on row 120. The chroma planes are half size both ways, so the first bar's U and V are
// read at row 60, column 20. Each plane may differ from the table by up to 12.
void expect_test_pattern(const webrtc::I420BufferInterface& frame) {
  int w = frame.width(), h = frame.height();
  for (int i = 0; i < 4; ++i) {
    int x = (2 * i + 1) * w / 8, y = h / 2;
    int Y = frame.DataY()[y * frame.StrideY() + x];
    int U = frame.DataU()[(y / 2) * frame.StrideU() + x / 2];
    int V = frame.DataV()[(y / 2) * frame.StrideV() + x / 2];
    EXPECT_NEAR(Y, bars[i].y, 12) << "bar " << i;
    EXPECT_NEAR(U, bars[i].u, 12) << "bar " << i;
    EXPECT_NEAR(V, bars[i].v, 12) << "bar " << i;
  }
}

// A persona that publishes after the viewer joins must still arrive as TrackSubscribed, with the
// sids the server reported and its role metadata, and its first decoded frame must be 320×240 and
// show the pattern.
TEST_F(RoomSession, PersonaPublishedAfterTheJoinIsSubscribedAndDecoded) {
  auto conn = join("late-persona", "viewer");
  EXPECT_EQ(conn.room->name(), "late-persona");
  // The server answers with JSON that holds the new trackSid and participantSid.
  auto published = server_->publish("late-persona", "persona", 320, 240);

  auto event = next_core_event(conn.events);
  auto* subscribed = std::get_if<vcam::TrackSubscribed>(&event);
  ASSERT_NE(subscribed, nullptr);
  EXPECT_EQ(subscribed->publication->sid, published.at("trackSid").get<std::string>());
  EXPECT_EQ(subscribed->participant->sid(), published.at("participantSid").get<std::string>());
  EXPECT_EQ(subscribed->participant->metadata(), R"({"role":"persona"})");
  ASSERT_EQ(subscribed->track->kind, vcam::TrackKind::video);
  ASSERT_TRUE(subscribed->track->video);

  // `frame && *frame` tells apart an empty outer value, meaning no frame within 15 s, from an
  // empty inner value, meaning the stream ended.
  auto stream = subscribed->track->video->open_stream();
  auto frame = rt_.block_on(within(stream.next(), 15s));
  ASSERT_TRUE(frame && *frame) << "no decoded frame";
  // ToI420 puts any buffer kind into planar form, so the samplers can index the Y, U and V planes
  // directly.
  auto i420 = (*frame)->buffer->ToI420();
  EXPECT_EQ(i420->width(), 320);
  EXPECT_EQ(i420->height(), 240);
  expect_test_pattern(*i420);
  rt_.block_on(conn.room->close());
}

// The persona publishes both audio and video, so the loop takes TrackSubscribed events in whatever
// order they come until it has one of each; any other core event fails it at the ASSERT_NE.
TEST_F(RoomSession, PersonaAudioIsTurnedOffAndItsVideoFlows) {
  server_->call("POST", "/publish",
                {{"room", "audio"}, {"identity", "persona"}, {"width", 320}, {"height", 240}, {"fps", 30},
                 {"metadata", {{"role", "persona"}}}, {"audio", true}});
  auto conn = join("audio", "viewer");
  std::string audio_sid;
  std::shared_ptr<vcam::RemoteVideoTrack> video;
  while (audio_sid.empty() || !video) {
    auto event = next_core_event(conn.events);
    auto* subscribed = std::get_if<vcam::TrackSubscribed>(&event);
    ASSERT_NE(subscribed, nullptr);
    if (subscribed->track->kind == vcam::TrackKind::audio) audio_sid = subscribed->publication->sid;
    else video = subscribed->track->video;
  }
  auto stream = video->open_stream();
  auto frame = rt_.block_on(within(stream.next(), 15s));
  EXPECT_TRUE(frame && *frame) << "no decoded frame";
  // `disabled` is assigned inside the polled lambda so the last value read stays for the check;
  // the result of eventually is ignored, so a timeout shows up as a null mismatch in the EXPECT_EQ
  // below.
  nlohmann::json disabled;
  quintell::testing::eventually(
      [&] { return !(disabled = server_->stats("audio")["disabledTracks"]["viewer"]).is_null(); }, 10s);
  EXPECT_EQ(disabled, nlohmann::json::array({audio_sid})) << "the server was not asked to stop the audio";
  rt_.block_on(conn.room->close());
}

// Unpublishing must give TrackUnsubscribed before TrackUnpublished, both with the subscribed
// track's sid; publishing again must bring a new sid over the same connection.
TEST_F(RoomSession, UnpublishGivesUnsubscribedThenUnpublished) {
  server_->publish("unpublish", "persona", 320, 240);
  auto conn = join("unpublish", "viewer");
  auto first = next_core_event(conn.events);
  ASSERT_TRUE(std::holds_alternative<vcam::TrackSubscribed>(first));
  auto sid = std::get<vcam::TrackSubscribed>(first).publication->sid;

  server_->unpublish("unpublish", "persona");
  auto unsubscribed = next_core_event(conn.events);
  ASSERT_TRUE(std::holds_alternative<vcam::TrackUnsubscribed>(unsubscribed));
  EXPECT_EQ(std::get<vcam::TrackUnsubscribed>(unsubscribed).publication->sid, sid);
  auto unpublished = next_core_event(conn.events);
  ASSERT_TRUE(std::holds_alternative<vcam::TrackUnpublished>(unpublished));
  EXPECT_EQ(std::get<vcam::TrackUnpublished>(unpublished).publication->sid, sid);

  // Publishing again brings a new track over the same connection.
  server_->publish("unpublish", "persona", 320, 240);
  auto again = next_core_event(conn.events);
  ASSERT_TRUE(std::holds_alternative<vcam::TrackSubscribed>(again));
  EXPECT_NE(std::get<vcam::TrackSubscribed>(again).publication->sid, sid);
  rt_.block_on(conn.room->close());
}

TEST_F(RoomSession, EndedRoomGivesItsReasonThenTheEndOfTheStream) {
  struct Case {
    const char* reason;
    vcam::DisconnectReason expected;
  };
  // Each reason ends its own room, so no iteration joins a room an earlier one ended; the numeric
  // reason string is expected to come out as AgentError.
  for (auto c : {Case{"RoomDeleted", vcam::DisconnectReason::RoomDeleted},
                 Case{"ParticipantRemoved", vcam::DisconnectReason::ParticipantRemoved},
                 Case{"16", vcam::DisconnectReason::AgentError}}) {
    std::string room = std::string("ended-") + c.reason;
    auto conn = join(room, "viewer");
    server_->end_room(room, c.reason);
    std::optional<vcam::RoomEvent> event;
    do event = next(conn.events);
    while (event && std::holds_alternative<vcam::OtherRoomEvent>(*event));
    ASSERT_TRUE(event && std::holds_alternative<vcam::Disconnected>(*event)) << c.reason;
    EXPECT_EQ(std::get<vcam::Disconnected>(*event).reason, c.expected) << c.reason;
    // next throws when nothing comes within 15 s, so this passes only if the stream really ends
    // after the Disconnected event.
    EXPECT_FALSE(next(conn.events)) << "the stream goes on after the disconnect";
    EXPECT_TRUE(rt_.block_on(conn.room->close()));
  }
}

// 50 000 announced participants is more than the 10 000 the client's log line names, so the client
// leaves by itself: the reason is ClientInitiated, close must finish within 6 s, exactly one
// warning is logged, and the server sees the viewer gone.
TEST_F(RoomSession, ParticipantFloodAfterTheJoinEndsTheRoomAndTheCloseIsNotHeldUp) {
  quintell::log::Capture capture("livekit=warn");
  auto conn = join("flooded", "viewer");
  server_->call("POST", "/flood", {{"room", "flooded"}, {"participants", 50'000}});
  std::optional<vcam::RoomEvent> event;
  do event = next(conn.events);
  while (event && std::holds_alternative<vcam::OtherRoomEvent>(*event));
  ASSERT_TRUE(event && std::holds_alternative<vcam::Disconnected>(*event));
  // This client left the room; its log line says why.
  EXPECT_EQ(std::get<vcam::Disconnected>(*event).reason, vcam::DisconnectReason::ClientInitiated);
  auto closed = rt_.block_on(within(conn.room->close(), 6s));
  EXPECT_TRUE(closed) << "the close outlived its bound";
  EXPECT_EQ(capture.messages("livekit"),
            std::vector<std::string>{"leaving the room: the server announced more than 10000 participants"});
  EXPECT_TRUE(server_->wait_for_participant("flooded", "viewer", false));
}

// A close sends one ClientInitiated leave request, the connection has exchanged at least one ping
// and one answer, and the viewer must be gone from the server within 1 s.
TEST_F(RoomSession, CloseLeavesTheRoomAndEndsTheStream) {
  quintell::log::Capture capture;
  std::string token = server_->token("closing", "viewer");
  auto joined = connect(server_->url(), token, {});
  ASSERT_TRUE(joined) << joined.error().text();
  ASSERT_TRUE(server_->wait_for_participant("closing", "viewer", true));

  auto closed = rt_.block_on(joined->room->close());
  EXPECT_TRUE(closed) << closed.error().text();
  EXPECT_TRUE(server_->wait_for_participant("closing", "viewer", false, 1s));
  auto stats = server_->stats("closing");
  EXPECT_EQ(stats["leaveRequests"]["viewer"], nlohmann::json::array({"ClientInitiated"})) << stats.dump();
  EXPECT_GE(stats["pings"]["viewer"].get<int>(), 1) << "no ping was sent";
  EXPECT_GE(stats["answers"]["viewer"].get<int>(), 1) << stats.dump();

  std::optional<vcam::RoomEvent> event;
  do event = next(joined->events);
  while (event && std::holds_alternative<vcam::OtherRoomEvent>(*event));
  // After our own close the stream ends without a Disconnected event; any event other than
  // OtherRoomEvent would fail here.
  EXPECT_FALSE(event) << "our own leave is no lost room";

  // Neither the token nor a Bearer header may appear in any log record, at any level.
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(token), std::string::npos) << "the token was logged: " << record.message;
    EXPECT_EQ(record.message.find("Bearer"), std::string::npos) << record.message;
  }
}

// A camera stuck waiting for the persona says why in the log.
TEST_F(RoomSession, SubscriptionTroublesAreLoggedWithTheirReason) {
  // Each case sends its notice twice, first about TR_unknown and then about the real track; only
  // the second may be logged, exactly once, at the case's level.
  quintell::log::Capture capture("info");
  auto published = server_->publish("notices", "persona", 320, 240);
  auto conn = join("notices", "viewer");
  auto track = published.at("trackSid").get<std::string>();
  auto participant = published.at("participantSid").get<std::string>();
  using quintell::log::Level;
  struct Case {
    nlohmann::json notice;
    Level level;
    std::string line;
  };
  for (const auto& c : {
           Case{{{"kind", "subscription-failed"}, {"error", "SE_TRACK_NOTFOUND"}}, Level::warn,
                "the server could not subscribe to track " + track + ": no such track"},
           Case{{{"kind", "subscription-failed"}, {"error", "SE_CODEC_UNSUPPORTED"}}, Level::warn,
                "the server could not subscribe to track " + track + ": its codec is not supported"},
           Case{{{"kind", "permission"}, {"allowed", false}}, Level::warn,
                "no longer allowed to subscribe to track " + track + " of " + participant},
           Case{{{"kind", "permission"}, {"allowed", true}}, Level::info,
                "allowed again to subscribe to track " + track + " of " + participant},
           Case{{{"kind", "stream-state"}, {"state", "PAUSED"}}, Level::warn,
                "the server paused track " + track + " of " + participant},
           Case{{{"kind", "stream-state"}, {"state", "ACTIVE"}}, Level::info,
                "the server resumed track " + track + " of " + participant},
       }) {
    // A copy, so the case's own notice stays unchanged while the routing fields are added and the
    // track sid is switched.
    auto notice = c.notice;
    // The same about a track the room does not have goes first, and is not logged.
    notice.update({{"room", "notices"}, {"identity", "viewer"}, {"trackSid", "TR_unknown"}, {"participantSid", participant}});
    server_->call("POST", "/notice", notice);
    notice["trackSid"] = track;
    server_->call("POST", "/notice", notice);
    quintell::log::Record want{c.level, "livekit", c.line};
    EXPECT_TRUE(quintell::testing::eventually([&] { return std::ranges::count(capture.records("livekit"), want) == 1; }))
        << c.line;
  }
  for (const auto& m : capture.messages("livekit"))
    EXPECT_EQ(m.find("TR_unknown"), std::string::npos) << "logged a track the room does not have: " << m;
  rt_.block_on(conn.room->close());
}

// Nobody here reads the server's data channels, yet a flood larger than libwebrtc keeps for a
// channel nobody drains (16 MiB) leaves the channel open.
TEST_F(RoomSession, ServerDataChannelsAreDrained) {
  quintell::log::Capture capture("warn");
  auto conn = join("data", "viewer");
  // 24 << 20 is 24 MiB, past the 16 MiB the comment above names, so an undrained channel would
  // overflow.
  auto flooded = server_->call("POST", "/flood-data", {{"room", "data"}, {"identity", "viewer"}, {"bytes", 24 << 20}});
  EXPECT_EQ(flooded["state"], "open");
  // The server's side does not learn of the channel's end at once; libwebrtc says it at once.
  for (const auto& m : capture.messages("libwebrtc"))
    EXPECT_EQ(m.find("Queued received data exceeds"), std::string::npos) << "the channel filled up: " << m;
  auto state = [&] { return server_->call("GET", "/data-channel?room=data&identity=viewer", nullptr)["state"]; };
  // Passes only if the state stays "open" for the whole second the condition is polled.
  EXPECT_FALSE(quintell::testing::eventually([&] { return state() != "open"; }, 1s)) << "the client closed the channel";
  rt_.block_on(conn.room->close());
}

// A malformed token and one that expired 120 s ago both carry the server's reason after a shared
// prefix; the expired case's prefix ends in ": ", so further server text must follow.
TEST_F(RoomSession, RefusedTokensCarryTheServersReason) {
  struct Case {
    std::string token;
    std::string expected;
  };
  auto expired = server_->token("refused", "viewer", {{"ttlSeconds", -120}});
  for (const auto& c : {Case{"not-a-token", "the server refused the access token: invalid authorization token"},
                        Case{expired, "the server refused the access token: invalid authorization token: "}}) {
    auto joined = connect(server_->url(), c.token, {});
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().text().starts_with(c.expected)) << joined.error().text();
  }
  // Accepted, but good for nothing here: without the right to subscribe no video comes.
  auto blind = connect(server_->url(), server_->token("refused", "blind", {{"canSubscribe", false}}), {});
  ASSERT_FALSE(blind);
  EXPECT_EQ(blind.error().text(), "the access token does not allow receiving the room's video");
  EXPECT_TRUE(server_->wait_for_participant("refused", "blind", false));
}

TEST_F(RoomSession, PathAndHttpSchemeReachTheSameServer) {
  auto http = "http" + server_->url().substr(2) + "/some/base/";
  auto joined = connect(http, server_->token("path", "viewer"), {});
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(joined->room->name(), "path");
  rt_.block_on(joined->room->close());
}

}  // namespace
}  // namespace room_client
