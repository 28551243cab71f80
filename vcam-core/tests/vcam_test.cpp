#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "camera_fixture.h"
#include "vcam/camera_sink.h"
#include "vcam/testing/odd_frames.h"

namespace vcam::testing {
namespace {

using quintell::log::Level;

TEST_F(CameraTest, LeaveWithNothingJoinedClearsWritesIdleAndLogsNothing) {
  auto rx = vcam.subscribe_status();
  leave();
  EXPECT_TRUE(rx.has_changed()) << "Idle should have been written";
  EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
  EXPECT_EQ(record->clears(), 1u);
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(CameraTest, StartLeavesThenConnectsThenWaitsForThePersona) {
  rooms->fail_connects("refused");
  ASSERT_FALSE(start());
  rooms->succeed_connects();
  rooms->set_room_name("studio-7");

  // Seen from inside the steps: the leave's clear comes before Connecting is written, and
  // the connect happens while the status is Connecting.
  std::vector<VcamStatus> at_clear, at_connect;
  record->on_call([&](const SinkCall& call) {
    if (call.kind == SinkCall::Kind::clear) at_clear.push_back(vcam.current_status());
  });
  rooms->on_connect([&] { at_connect.push_back(vcam.current_status()); });
  capture.clear();

  ASSERT_TRUE(start());
  EXPECT_EQ(at_clear, std::vector{VcamStatus::error("could not join the room: refused")});
  EXPECT_EQ(at_connect, std::vector{VcamStatus::connecting()});
  EXPECT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona());
  EXPECT_EQ(capture.records(), (std::vector<quintell::log::Record>{{Level::info, "vcam_core", "vcam: joined room studio-7"}}));

  auto call = rooms->calls().back();
  EXPECT_EQ(call.url, "ws://127.0.0.1:7880");
  EXPECT_EQ(call.token, "token-1");
  EXPECT_TRUE(call.options.auto_subscribe);
}

TEST_F(CameraTest, AReaderOfEveryWriteSeesConnectingThenWaitingForPersona) {
  // The connect is held back until the reader has seen Connecting.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  rooms->on_connect([&] {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 5s, [&] { return release; });
  });
  std::vector<VcamStatus> seen;
  std::mutex seen_mutex;
  auto reader = quintell::spawn(rt.executor(), [](StatusReceiver rx, std::vector<VcamStatus>& seen,
                                                   std::mutex& m) -> quintell::Task<void> {
    while (co_await rx.changed()) {
      // A wake-up can bring the value an earlier one already read: that is no new status.
      std::lock_guard lock(m);
      auto now = rx.current();
      if (seen.empty() || seen.back() != now) seen.push_back(now);
    }
  }(vcam.subscribe_status(), seen, seen_mutex));
  auto seen_now = [&] {
    std::lock_guard lock(seen_mutex);
    return seen;
  };

  auto starter = quintell::spawn(rt.executor(), [](Vcam vcam) -> quintell::Task<void> {
    EXPECT_TRUE(co_await vcam.start("ws://127.0.0.1:7880", "t"));
  }(vcam));
  ASSERT_TRUE(eventually([&] { return !seen_now().empty() && seen_now().back() == VcamStatus::connecting(); }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(starter.wait_finished(5s));
  ASSERT_TRUE(eventually([&] { return seen_now().back() == VcamStatus::waiting_for_persona(); }));
  auto all = seen_now();
  // Idle may be folded into Connecting; nothing else may appear, and never out of order.
  std::erase(all, VcamStatus::idle());
  EXPECT_EQ(all, (std::vector{VcamStatus::connecting(), VcamStatus::waiting_for_persona()}));
  reader.abort();
}

TEST_F(CameraTest, AFailedConnectIsAnErrorWithTheRoomClientsText) {
  rooms->fail_connects("could not resolve host");
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "could not join the room: could not resolve host");
  ASSERT_TRUE(started.error().cause);
  EXPECT_EQ(started.error().cause->message, "could not resolve host");
  EXPECT_EQ(vcam.current_status(), VcamStatus::error("could not join the room: could not resolve host"));
  EXPECT_EQ(rooms->rooms_made(), 0u);
  EXPECT_TRUE(core_log().empty());
  // The error stays until the next leave.
  leave();
  EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
}

TEST_F(CameraTest, StartWhileJoinedLeavesTheOldRoomFirst) {
  auto first = join();
  auto video = first->subscribe_video(make_persona(), "TR_old");
  ASSERT_TRUE(video.wait_for_reader());

  bool closed_before_connect = false;
  std::size_t left_before_connect = 0;
  rooms->on_connect([&] {
    closed_before_connect = first->closed();
    left_before_connect = logged("vcam: left room");
  });
  rooms->fail_connects("refused");
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(closed_before_connect);
  EXPECT_EQ(left_before_connect, 1u);
  EXPECT_TRUE(video.wait_for_no_reader()) << "the old room's pump should have stopped";

  // The failed start did not bring the old room back: the next leave has nothing to close.
  leave();
  EXPECT_EQ(first->close_count(), 1);
  EXPECT_EQ(logged("vcam: left room"), 1u);
}

TEST_F(CameraTest, AClosedRoomThatFailsToCloseIsLeftAllTheSame) {
  auto room = join();
  room->fail_close("already gone");
  leave();
  EXPECT_EQ(room->close_count(), 1);
  EXPECT_EQ(logged("vcam: left room"), 1u);
  EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
}

TEST_F(CameraTest, ALateSubscriberSeesNoChangeUntilTheNextWrite) {
  join();  // written with no subscriber at all
  EXPECT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona());
  auto rx = vcam.subscribe_status();
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(rx.current(), VcamStatus::waiting_for_persona());
  leave();
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.current(), VcamStatus::idle());
}

TEST_F(CameraTest, CopiesDriveTheSameCamera) {
  Vcam copy = vcam;
  auto rx = vcam.subscribe_status();
  auto started = rt.block_on(copy.start("ws://127.0.0.1:7880", "t"));
  ASSERT_TRUE(started);
  EXPECT_EQ(rx.current(), VcamStatus::waiting_for_persona());
  leave();  // through the original: it finds the copy's room
  EXPECT_TRUE(rooms->last_room()->closed());
}

TEST_F(CameraTest, ABrokenSinkLockSkipsTheClearButStillWritesIdle) {
  auto room = join();
  auto video = room->subscribe_video(make_persona(), "TR_p");
  ASSERT_TRUE(video.wait_for_reader());
  // The sink fails inside send_frame: the pump stops and the sink lock is broken.
  record->throw_on_next_call();
  video.push(solid_i420(1280, 720, 128));
  ASSERT_TRUE(video.wait_for_no_reader());
  const auto clears = record->clears();
  leave();
  EXPECT_EQ(record->clears(), clears);
  EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
}

TEST_F(CameraTest, OverlappingStartsKeepTheLaterRoomAndEndTheOther) {
  // Both connects are held until both starts have passed their leave step.
  std::mutex mutex;
  std::condition_variable cv;
  int waiting = 0;
  rooms->on_connect([&] {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait_for(lock, 5s, [&] { return waiting == 2; });
  });
  std::map<std::string, quintell::Result<void>> results;
  auto start_in_task = [&](std::string url) {
    return quintell::spawn(rt.executor(), [](Vcam v, std::string url, quintell::Result<void>& result) -> quintell::Task<void> {
      result = co_await v.start(url, "t");
    }(vcam, url, results[url]));
  };
  auto one = start_in_task("a");
  auto two = start_in_task("b");
  ASSERT_TRUE(one.wait_finished(5s));
  ASSERT_TRUE(two.wait_finished(5s));
  ASSERT_EQ(rooms->rooms_made(), 2u);

  // The start whose leave came first was overtaken by the other's: it fails and closes its
  // room; the later one is the session.
  ASSERT_NE(results["a"].has_value(), results["b"].has_value());
  const std::string lost = results["a"] ? "b" : "a";
  EXPECT_EQ(results[lost].error().message, "could not join the room: the camera was stopped while connecting");
  const auto calls = rooms->calls();
  const std::size_t lost_room = calls[0].url == lost ? 0 : 1;
  EXPECT_EQ(rooms->room(lost_room)->close_count(), 1);
  EXPECT_FALSE(rooms->room(1 - lost_room)->closed());
  EXPECT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona());
  EXPECT_EQ(logged("vcam: joined room test-room"), 1u);
  leave();
  EXPECT_EQ(rooms->room(1 - lost_room)->close_count(), 1);
  EXPECT_EQ(rooms->room(lost_room)->close_count(), 1);
}

TEST_F(CameraTest, ALeaveWhileAStartConnectsWins) {
  for (const bool connect_succeeds : {true, false}) {
    SCOPED_TRACE(connect_succeeds ? "the connect succeeds" : "the connect fails");
    if (connect_succeeds)
      rooms->succeed_connects();
    else
      rooms->fail_connects("refused");
    const auto rooms_before = rooms->rooms_made();
    capture.clear();

    // The connect is held until the leave has finished.
    std::mutex mutex;
    std::condition_variable cv;
    bool connecting = false, release = false;
    rooms->on_connect([&] {
      std::unique_lock lock(mutex);
      connecting = true;
      cv.notify_all();
      cv.wait_for(lock, 5s, [&] { return release; });
    });
    quintell::Result<void> result;
    auto starter = quintell::spawn(rt.executor(), [](Vcam v, quintell::Result<void>& result) -> quintell::Task<void> {
      result = co_await v.start("ws://127.0.0.1:7880", "t");
    }(vcam, result));
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return connecting; }));
    }
    leave();  // the user's stop
    EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(starter.wait_finished(5s));
    rooms->on_connect({});

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "could not join the room: the camera was stopped while connecting");
    EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
    EXPECT_TRUE(core_log().empty()) << "neither a join nor a leave of a room happened for the core";
    if (connect_succeeds) {
      ASSERT_EQ(rooms->rooms_made(), rooms_before + 1);
      auto room = rooms->last_room();
      EXPECT_EQ(room->close_count(), 1);
      EXPECT_FALSE(room->other("probe")) << "nobody should read the closed room's events";
      leave();  // nothing was stored for it
      EXPECT_EQ(room->close_count(), 1);
    }
  }
}

// Holds the pump inside a 640x480 frame after a 1280x720 one has streamed, then ends its video
// in each way it can end. None may finish while the pump is inside the frame: once the camera
// is cleared and the status written, no frame and no Streaming may follow.
TEST_F(CameraTest, NothingOfThePumpFollowsTheEndOfItsVideo) {
  struct Case {
    const char* name;
    std::function<void(ScriptedRoom&, const ScriptedTrack&)> end;
    VcamStatus after;
  };
  const Case cases[] = {
      {"leave", [&](ScriptedRoom&, const ScriptedTrack&) { leave(); }, VcamStatus::idle()},
      {"video gone", [](ScriptedRoom& room, const ScriptedTrack& video) { room.unpublish(video); },
       VcamStatus::waiting_for_persona()},
      {"room ended", [](ScriptedRoom& room, const ScriptedTrack&) { room.disconnect(DisconnectReason::RoomDeleted); },
       VcamStatus::idle()},
      {"room ended, then a leave while the room-event task waits for the pump",
       [&](ScriptedRoom& room, const ScriptedTrack&) {
         room.disconnect(DisconnectReason::RoomDeleted);
         ASSERT_TRUE(wait_logged("vcam: disconnected: RoomDeleted"));
         leave();
       },
       VcamStatus::idle()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    auto room = join();
    auto video = room->subscribe_video(make_persona(), "TR_p");
    ASSERT_TRUE(video.wait_for_reader());
    video.push(solid_i420(1280, 720, 128));
    ASSERT_TRUE(wait_status(VcamStatus::streaming(1280, 720)));
    clock.advance(25ms);

    HeldFrame held(640, 480);
    video.push(held.buffer());
    ASSERT_TRUE(held.wait_entered());
    // The faulty order shows at once: the final status is written while the pump is still
    // inside the frame. The sound order cannot show it, so there the frame is let go after a
    // grace that only bounds how long the fault is given to show.
    std::jthread releaser([&] {
      eventually([&] { return vcam.current_status() == c.after; }, 300ms);
      held.release();
    });
    c.end(*room, video);
    releaser.join();
    ASSERT_TRUE(video.wait_for_no_reader());

    EXPECT_TRUE(wait_status(c.after)) << "a Streaming came after it";
    auto calls = record->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, SinkCall::Kind::clear) << "a frame reached the sink after the clear";
    leave();
  }
}

TEST(NullCameraSink, AcceptsEveryFrameAndClearsWithoutEffect) {
  NullCameraSink sink;
  std::vector<std::uint8_t> picture(camera_stride * camera_height, 0x7F);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(sink.send_frame(picture, camera_stride));
  sink.clear();
  EXPECT_TRUE(sink.send_frame(picture, camera_stride));
}

TEST(NullCameraSink, AVcamOnItGoesThroughEveryStatus) {
  quintell::Runtime rt{4};
  auto rooms = std::make_shared<ScriptedRoomConnector>();
  Vcam vcam(std::make_unique<NullCameraSink>(), rooms, rt.executor());
  ASSERT_TRUE(rt.block_on(vcam.start("ws://127.0.0.1:7880", "t")));
  EXPECT_EQ(vcam.current_status(), VcamStatus::waiting_for_persona());
  auto video = rooms->last_room()->subscribe_video(make_persona(), "TR_p");
  ASSERT_TRUE(video.wait_for_reader());
  video.push(solid_i420(640, 480, 128));
  EXPECT_TRUE(eventually([&] { return vcam.current_status() == VcamStatus::streaming(640, 480); }));
  rt.block_on(vcam.leave_room());
  EXPECT_EQ(vcam.current_status(), VcamStatus::idle());
  rooms->fail_connects("refused");
  EXPECT_FALSE(rt.block_on(vcam.start("ws://127.0.0.1:7880", "t")));
  EXPECT_EQ(vcam.current_status(), VcamStatus::error("could not join the room: refused"));
}

}  // namespace
}  // namespace vcam::testing
