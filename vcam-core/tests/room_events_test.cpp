/*
 * Tests how room events drive the camera. A participant counts as a persona by its metadata, and a
 * PersonaSlot owns the pump task of the one followed video. The room-event task starts a pump when
 * a persona's video is subscribed and replaces it for a newer one. It clears the camera and writes
 * waiting_for_persona when that video goes away, and clears and writes idle when the room
 * disconnects or its events end. Because events are handled in order, following a fresh persona
 * video serves as a barrier proving all earlier events were handled.
 */
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "vcam/room_events.h"

namespace vcam::testing {
namespace {

using quintell::log::Level;
using namespace std::chrono_literals;

// Only a top-level JSON object whose role member is exactly the string "persona" counts, and
// whitespace around it is allowed. A different case, a trailing space, another type, a role only
// inside another object, text after the object, a byte-order mark or an unclosed object all give
// false.
TEST(IsPersonaParticipant, Table) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"role":"persona"})", true},
      {R"({"name":"Ava","role":"persona","avatar":{"id":3}})", true},
      {" \t\r\n{\"role\" : \"persona\"}\n ", true},
      {R"({"role":"Persona"})", false},
      {R"({"role":"persona "})", false},
      {R"({"role":["persona"]})", false},
      {R"({"role":null})", false},
      {R"({"role":1})", false},
      {R"({"role":true})", false},
      {R"({"role":{"role":"persona"}})", false},
      {R"({"profile":{"role":"persona"}})", false},
      {R"("persona")", false},
      {R"(["persona"])", false},
      {"persona", false},
      {"", false},
      {"   ", false},
      {R"({"role":"persona"}x)", false},
      {R"({"role":"persona"},)", false},
      {R"({"role":"persona"}{})", false},
      {R"({"role":"persona")", false},
      {R"({"role":"viewer"})", false},
      {"{}", false},
      {"\xEF\xBB\xBF{\"role\":\"persona\"}", false},
      {std::string("{\"role\":\"persona\"}\0x", 20), false},
  };
  for (const auto& [metadata, persona] : cases) {
    EXPECT_EQ(is_persona_participant(RemoteParticipant("PA_1", "someone", metadata)), persona) << metadata;
  }
}

// Every way a PersonaSlot lets go of its task ends that task: storing another, clear, an awaited
// stop and the slot's destruction.
TEST(PersonaSlot, EveryWayOfLettingGoStopsThePump) {
  quintell::Runtime rt{2};
  auto idle_task = [](quintell::Runtime& rt) {
    // The sender is handed back and kept alive, so next never reports an end and each task runs
    // until it is aborted.
    auto [tx, rx] = quintell::make_queue<int>();
    return std::pair{tx, quintell::spawn(rt.executor(), [](quintell::QueueReceiver<int> rx) -> quintell::Task<void> {
                       while (co_await rx.next()) {
                       }
                     }(std::move(rx)))};
  };
  auto [tx1, first] = idle_task(rt);
  auto [tx2, second] = idle_task(rt);
  auto [tx3, third] = idle_task(rt);
  auto [tx4, fourth] = idle_task(rt);
  {
    PersonaSlot slot;
    slot.store("TR_1", first);
    EXPECT_TRUE(slot.holds("TR_1"));
    slot.store("TR_2", second);  // replacing
    EXPECT_TRUE(first.wait_finished(5s));
    EXPECT_FALSE(slot.holds("TR_1"));
    slot.clear();  // the video went away
    EXPECT_TRUE(second.wait_finished(5s));
    EXPECT_TRUE(slot.empty());
    slot.store("TR_3", third);
    rt.block_on(slot.stop());  // returns only once the pump has ended
    EXPECT_TRUE(third.finished());
    EXPECT_TRUE(slot.empty());
    slot.store("TR_4", fourth);
  }  // released with the task
  EXPECT_TRUE(fourth.wait_finished(5s));
}

class RoomEventsTest : public CameraTest {
 protected:
  std::shared_ptr<ScriptedRoom> room;
  void SetUp() override { room = join(); }

  // Subscribes a persona video and waits until its pump reads it.
  ScriptedTrack follow(const std::string& sid) {
    auto video = room->subscribe_video(make_persona("persona-" + sid), sid);
    EXPECT_TRUE(video.wait_for_reader()) << sid;
    return video;
  }
  // Delivers a frame once the pacing allows it and waits until it reached the sink.
  void stream(const ScriptedTrack& video, int width = 1280, int height = 720) {
    clock.advance(25ms);
    const auto frames = record->frames();
    video.push(solid_i420(width, height, 128));
    ASSERT_TRUE(record->wait_for_frames(frames + 1));
  }
};

TEST_F(RoomEventsTest, OnlyAPersonasVideoIsFollowed) {
  auto viewer_video = room->subscribe_video(make_participant("viewer", R"({"role":"viewer"})"), "TR_viewer");
  auto plain_video = room->subscribe_video(make_participant("plain", ""), "TR_plain");
  auto persona_audio = room->subscribe_audio(make_persona(), "TR_audio");
  room->other("participant_connected");
  // Events are handled in order: once the persona's video is followed, the others were seen.
  auto video = follow("TR_p");
  EXPECT_EQ(viewer_video.readers(), 0u);
  EXPECT_EQ(plain_video.readers(), 0u);
  // Only the persona's subscription logs, and the status stays waiting_for_persona until a pumped
  // frame arrives.
  EXPECT_EQ(core_log(), (std::vector<std::string>{"vcam: joined room test-room", "vcam: persona video subscribed (TR_p)"}));
  EXPECT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona());
}

// Metadata is read only when a track is subscribed. A later change to persona starts nothing; only
// a fresh subscription of the same track does.
TEST_F(RoomEventsTest, MetadataIsReadOnlyAtSubscription) {
  auto who = make_participant("late", R"({"role":"viewer"})");
  auto video = room->subscribe_video(who, "TR_late");
  follow("TR_barrier");  // the subscription has been handled by now
  who->set_metadata(R"({"role":"persona"})");
  room->other("participant_metadata_changed");
  follow("TR_barrier2");
  EXPECT_EQ(video.readers(), 0u);
  room->subscribe(video);
  EXPECT_TRUE(video.wait_for_reader());
  EXPECT_EQ(logged("vcam: persona video subscribed (TR_late)"), 1u);
}

TEST_F(RoomEventsTest, ANewerPersonaVideoReplacesTheFollowedOne) {
  auto old_video = follow("TR_old");
  stream(old_video);
  ASSERT_TRUE(wait_status(VcamStatus::streaming(1280, 720)));
  const auto clears = record->clears();
  auto status = vcam.subscribe_status();

  auto new_video = follow("TR_new");
  EXPECT_TRUE(old_video.wait_for_no_reader());
  EXPECT_EQ(record->clears(), clears) << "a replacement does not clear the camera";
  EXPECT_FALSE(status.has_changed()) << "the status waits for the new pump's first frame";

  // The new pump reports its first frame even at the size of the one before.
  stream(new_video);
  // Two size lines: the new pump keeps no memory of the old pump's last size.
  EXPECT_EQ(logged("vcam: persona video 1280x720"), 2u);

  // The replaced video going away changes nothing; the new one keeps streaming.
  room->unpublish(old_video);
  room->unsubscribe(old_video);
  stream(new_video, 640, 360);
  EXPECT_TRUE(wait_status(VcamStatus::streaming(640, 360)));
  EXPECT_EQ(logged("vcam: persona video gone"), 0u);
  EXPECT_EQ(record->clears(), clears);
}

TEST_F(RoomEventsTest, TheFollowedVideoGoingAwayIsHandledOnce) {
  auto video = follow("TR_p");
  stream(video);
  ASSERT_TRUE(wait_status(VcamStatus::streaming(1280, 720)));
  const auto clears = record->clears();

  // Unpublishing and unsubscribing the same track end the followed video once. So does an extra
  // unsubscribe naming another publication sid for it. Together they make one log line and one
  // clear.
  room->unpublish(video);
  room->unsubscribe(video);
  room->unsubscribe(ScriptedTrack{video.track, std::make_shared<TrackPublication>(TrackPublication{"TR_p2"}),
                                  video.participant, {}});
  follow("TR_barrier");
  EXPECT_TRUE(video.wait_for_no_reader());
  EXPECT_EQ(logged("vcam: persona video gone"), 1u);
  EXPECT_EQ(record->clears(), clears + 1);
  EXPECT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona());
}

TEST_F(RoomEventsTest, TracksThatAreNotFollowedGoingAwayChangeNothing) {
  auto video = follow("TR_p");
  stream(video);
  auto viewer_video = room->subscribe_video(make_participant("viewer", "{}"), "TR_viewer");
  auto persona_audio = room->subscribe_audio(make_persona(), "TR_audio");
  const auto clears = record->clears();
  room->unsubscribe(viewer_video);
  room->unpublish(persona_audio);
  // A publication sid that differs from the followed TR_p only by case, with no track or
  // participant, is not taken for it.
  room->unpublish(ScriptedTrack{nullptr, std::make_shared<TrackPublication>(TrackPublication{"tr_p"}), nullptr, {}});
  room->other("track_muted");
  stream(video, 640, 480);  // still followed after all of the above
  EXPECT_TRUE(wait_status(VcamStatus::streaming(640, 480)));
  EXPECT_EQ(logged("vcam: persona video gone"), 0u);
  EXPECT_EQ(record->clears(), clears);
}

// A disconnect logs its reason as a warning, clears the camera, writes idle and ends the task.
// Closing the room is left to the leave.
TEST_F(RoomEventsTest, ADisconnectIsLoggedWithItsReasonAndEndsTheTask) {
  auto video = follow("TR_p");
  stream(video);
  const auto clears = record->clears();
  room->disconnect(DisconnectReason::RoomDeleted);
  ASSERT_TRUE(wait_status(VcamStatus::idle()));
  EXPECT_TRUE(video.wait_for_no_reader());
  EXPECT_EQ(record->clears(), clears + 1);
  auto warnings = capture.records("vcam_core");
  std::erase_if(warnings, [](auto& r) { return r.level != Level::warn; });
  EXPECT_EQ(warnings, (std::vector<quintell::log::Record>{{Level::warn, "vcam_core", "vcam: disconnected: RoomDeleted"}}));
  // The task has ended: later events reach nobody. The room stays joined until a leave.
  EXPECT_FALSE(room->subscribe_video(make_persona(), "TR_after").wait_for_reader(50ms));
  EXPECT_FALSE(room->closed());
  leave();
  EXPECT_EQ(room->close_count(), 1);
  EXPECT_EQ(logged("vcam: left room"), 1u);
}

TEST(DisconnectReason, NamesInCodeOrder) {
  const char* names[] = {"UnknownReason", "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
                         "ParticipantRemoved", "RoomDeleted", "StateMismatch", "JoinFailure",
                         "Migration", "SignalClose", "RoomClosed", "UserUnavailable",
                         "UserRejected", "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
                         "AgentError"};
  // Codes 0 to 16 map to names in this order; 17 lies past them and falls back to UnknownReason.
  for (int code = 0; code <= 16; ++code)
    EXPECT_EQ(disconnect_reason_name(static_cast<DisconnectReason>(code)), names[code]) << code;
  EXPECT_EQ(disconnect_reason_name(static_cast<DisconnectReason>(17)), "UnknownReason");
}

// The end of the event stream cleans up like a disconnect, but logs nothing.
TEST_F(RoomEventsTest, TheEventStreamEndingEndsTheTaskWithoutALogLine) {
  auto video = follow("TR_p");
  const auto clears = record->clears();
  room->end_events();
  ASSERT_TRUE(wait_status(VcamStatus::idle()));
  EXPECT_TRUE(video.wait_for_no_reader());
  EXPECT_EQ(record->clears(), clears + 1);
  EXPECT_EQ(core_log(), (std::vector<std::string>{"vcam: joined room test-room", "vcam: persona video subscribed (TR_p)"}));
}

TEST_F(RoomEventsTest, LeavingWhileStreamingStopsTheTaskAndItsPump) {
  auto video = follow("TR_p");
  stream(video);
  leave();
  EXPECT_TRUE(video.wait_for_no_reader());
  const auto frames = record->frames();
  clock.advance(25ms);
  video.push(solid_i420(1280, 720, 128));
  EXPECT_EQ(record->frames(), frames);
  // Only the leave cleared and wrote Idle: an aborted task runs none of its finish steps.
  EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
  EXPECT_EQ(logged("vcam: left room"), 1u);
}

TEST_F(RoomEventsTest, AStartWhileStreamingIsNotUndoneByTheOldRoomsTask) {
  // The old room's task is aborted before its room closes (which ends its event stream):
  // it must not run its finish steps, whose Idle would land after the new room's status.
  for (int round = 0; round < 20; ++round) {
    auto video = follow("TR_p" + std::to_string(round));
    // Starting again while a persona video is followed leaves the old room, whose pump must drop
    // its reader.
    ASSERT_TRUE(join());
    ASSERT_TRUE(video.wait_for_no_reader());
    room = rooms->last_room();
    follow("TR_barrier" + std::to_string(round));
    // The barrier above proves the new room's task has run, so the status must be the new room's
    // and not idle from the old task.
    ASSERT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona()) << "round " << round;
  }
}

}  // namespace
}  // namespace vcam::testing
