#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "camera_fixture.h"
#include "vcam/camera_sink.h"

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
  auto one = quintell::spawn(rt.executor(), [](Vcam v) -> quintell::Task<void> { EXPECT_TRUE(co_await v.start("a", "t")); }(vcam));
  auto two = quintell::spawn(rt.executor(), [](Vcam v) -> quintell::Task<void> { EXPECT_TRUE(co_await v.start("b", "t")); }(vcam));
  ASSERT_TRUE(one.wait_finished(5s));
  ASSERT_TRUE(two.wait_finished(5s));
  ASSERT_EQ(rooms->rooms_made(), 2u);
  auto a = rooms->room(0), b = rooms->room(1);
  ASSERT_TRUE(eventually([&] { return a->closed() || b->closed(); }));
  EXPECT_NE(a->closed(), b->closed()) << "exactly one room should have been displaced";
  EXPECT_EQ(logged("vcam: left room"), 1u);
  leave();
  EXPECT_TRUE(a->closed() && b->closed());
  EXPECT_EQ(a->close_count() + b->close_count(), 2);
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
