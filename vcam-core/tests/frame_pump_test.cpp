/*
 * Exercises the persona video pump. The pump is a task that reads frames from a remote track and
 * takes at most one per 25 ms of an injected clock. It turns each taken frame into a fixed-size
 * picture for a camera sink, writes each new source size to a status channel and logs sink
 * failures. The fixture spawns one pump per test and aborts it in TearDown. Tests keep in step
 * with the pump through the clock's read count, since the pump looks at the clock for each
 * delivered frame.
 */
#include <gtest/gtest.h>

#include "quintell/guarded.h"
#include "quintell/log.h"
#include "quintell/runtime.h"
#include "vcam/frame_pump.h"
#include "vcam/testing/manual_clock.h"
#include "vcam/testing/odd_frames.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/testing/scripted_room.h"

namespace vcam::testing {
namespace {

using namespace std::chrono_literals;
using quintell::log::Level;

// One pump on a bare track, paced by a manual clock.
class FramePumpTest : public ::testing::Test {
 protected:
  quintell::Runtime rt{2};
  quintell::log::Capture capture;
  std::shared_ptr<SinkRecord> record = std::make_shared<SinkRecord>();
  SharedSink sink = std::make_shared<quintell::Guarded<std::unique_ptr<CameraSink>>>(
      std::make_unique<RecordingSink>(record));
  // Subscribed before the pump starts, so has_changed shows only the writes the pump itself makes.
  StatusSender status = std::make_shared<quintell::WatchSender<VcamStatus>>(VcamStatus::waiting_for_persona());
  StatusReceiver status_rx = status->subscribe();
  ManualClock clock;
  std::shared_ptr<RemoteVideoTrack> track = std::make_shared<RemoteVideoTrack>("TR_p");
  quintell::TaskHandle pump;

  void SetUp() override {
    pump = quintell::spawn(rt.executor(), pump_persona_video(track, sink, status, clock.function()));
    ASSERT_TRUE(eventually([&] { return track->stream_count() == 1; }));
    ASSERT_TRUE(clock.wait_for_reads(1));  // the start's reading
  }
  void TearDown() override { pump.abort(); }

  // Delivers a frame and returns once the pump has looked at the clock for it.
  void deliver(int width, int height) {
    const auto reads = clock.reads();
    track->deliver(VideoFrame{solid_i420(width, height, 128)});
    ASSERT_TRUE(clock.wait_for_reads(reads + 1));
  }
  // Returns once every frame delivered before has been dealt with, without taking a frame:
  // the barrier frame comes at the time of the last taken one, so it is dropped.
  void settle() { deliver(2, 2); }

  std::vector<std::string> core_log() const { return capture.messages("vcam_core"); }
};

// Frames are taken at 0 ms, at 25 ms (24.9 + 0.1) and at 50 ms (25 + 10 + 14.999 + 0.001). The
// ones at 24.9, 35 and 49.999 ms fall under 25 ms since the last taken frame, and the settle frame
// at 50 ms is 0 ms after it, so three frames reach the sink.
TEST_F(FramePumpTest, TakesAFrameEvery25MsAndDropsTheOthers) {
  deliver(1280, 720);  // the first frame is always taken
  clock.advance(24'900us);
  deliver(1280, 720);  // 24.9 ms after the last taken one: dropped
  clock.advance(100us);
  deliver(1280, 720);  // 25 ms after the last taken one, though 0.1 ms after the dropped one
  clock.advance(10ms);
  deliver(1280, 720);
  clock.advance(14'999us);
  deliver(1280, 720);  // 24.999 ms
  clock.advance(1us);
  deliver(1280, 720);
  settle();
  EXPECT_EQ(record->frames(), 3u);
}

// Every source size, larger or smaller, yields the same picture of 720 rows of 5120 bytes: 720 ×
// 5120 = 3,686,400. Advancing 25 ms before each frame makes all four taken.
TEST_F(FramePumpTest, EveryPictureIsTheWholeCanvasWithItsStride) {
  for (auto [w, h] : {std::pair{640, 480}, {1920, 1080}, {1280, 720}, {2, 2}}) {
    clock.advance(25ms);
    deliver(w, h);
  }
  settle();
  auto calls = record->calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.data.size(), 3'686'400u);
    EXPECT_EQ(call.stride, 5120u);
  }
}

// The status is written, and a size line logged, only when a taken frame's size differs from the
// one taken before. The first 1280x720 counts as new because nothing was taken yet.
TEST_F(FramePumpTest, ReportsEachNewSourceSize) {
  const std::pair<int, int> sizes[] = {{1280, 720}, {1280, 720}, {640, 360}, {640, 360}, {1280, 720}};
  const bool changes[] = {true, false, true, false, true};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    clock.advance(25ms);
    deliver(sizes[i].first, sizes[i].second);
    settle();
    ASSERT_EQ(status_rx.has_changed(), changes[i]) << "frame " << i;
    if (changes[i]) {
      // Awaiting changed marks the value as seen, so the next round's has_changed reflects only
      // that round's frame.
      EXPECT_TRUE(rt.block_on(status_rx.changed()));
      EXPECT_EQ(status_rx.current(), VcamStatus::streaming(sizes[i].first, sizes[i].second));
    }
  }
  EXPECT_EQ(core_log(), (std::vector<std::string>{"vcam: persona video 1280x720", "vcam: persona video 640x360",
                                                  "vcam: persona video 1280x720"}));
}

// A warning is logged each time the failure text differs from the last one logged, so A, A, B, A
// logs A, B, A. The first success after a failure logs one recovery. Later successes, and a
// success with no failure before it, log nothing.
TEST_F(FramePumpTest, LogsAFailingOutputOncePerDistinctTextAndItsRecovery) {
  auto frame_failing_with = [&](std::optional<std::string> text) {
    if (text)
      record->fail_with(*text);
    else
      record->succeed();
    clock.advance(25ms);
    deliver(640, 480);
    settle();  // sent before the next answer is chosen
  };
  frame_failing_with(std::nullopt);  // success with no failure before: nothing
  frame_failing_with("A");
  frame_failing_with("A");
  frame_failing_with("B");
  frame_failing_with("A");
  frame_failing_with(std::nullopt);
  frame_failing_with(std::nullopt);
  frame_failing_with("A");
  settle();
  auto lines = capture.records("vcam_core");
  std::erase_if(lines, [](auto& r) { return r.message.starts_with("vcam: persona video"); });
  EXPECT_EQ(lines, (std::vector<quintell::log::Record>{
                       {Level::warn, "vcam_core", "vcam: camera output failing: A"},
                       {Level::warn, "vcam_core", "vcam: camera output failing: B"},
                       {Level::warn, "vcam_core", "vcam: camera output failing: A"},
                       {Level::info, "vcam_core", "vcam: camera output recovered"},
                       {Level::warn, "vcam_core", "vcam: camera output failing: A"},
                   }));
  EXPECT_EQ(record->frames(), 8u) << "every frame tries again";
}

// Throwing while holding the sink lock breaks it. The pump then still converts frames and reports
// sizes, but sends nothing and logs no failure. Only 1280x720 logs, because the 640x480 after the
// break repeats the size before it.
TEST_F(FramePumpTest, ABrokenSinkLockConvertsButSendsNothingAndLogsNothing) {
  record->fail_with("A");
  deliver(640, 480);
  settle();
  try {
    auto lock = sink->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  capture.clear();
  record->succeed();
  for (auto [w, h] : {std::pair{640, 480}, {1280, 720}}) {
    clock.advance(25ms);
    deliver(w, h);
  }
  settle();
  EXPECT_EQ(record->frames(), 1u);
  // Converted all the same: the new size was still reported, and nothing else logged.
  EXPECT_EQ(core_log(), std::vector<std::string>{"vcam: persona video 1280x720"});
  EXPECT_EQ(status->current(), VcamStatus::streaming(1280, 720));
}

// Each kind of fault logs one line the first time, naming that first frame's size and strides;
// later frames of any kind already seen add nothing. For an odd width the chroma rows round up:
// 641 wide needs (641 + 1) / 2 = 321 bytes, so a U stride of 320 is short.
TEST_F(FramePumpTest, AFrameThatCannotBeConvertedIsDroppedWithOneLinePerKindOfFault) {
  const std::string no_i420 = "vcam: dropping frames that do not convert to I420";
  const std::string short_stride =
      "vcam: dropping frames whose plane strides are shorter than a row (first: 1280x720, strides 1279, 640, 640)";
  const std::string empty = "vcam: dropping frames of zero width or height (first: 0x720)";
  const struct {
    const char* name;
    rtc::scoped_refptr<webrtc::VideoFrameBuffer> frame;
    std::string line;  // the line this kind of fault logs, the first time
  } cases[] = {
      {"no I420 picture", unconvertible_frame(1280, 720), no_i420},
      {"short Y stride", strided_i420(1280, 720, 1279, 640, 640), short_stride},
      {"short U stride", strided_i420(1280, 720, 1280, 639, 640), short_stride},
      {"short V stride", strided_i420(1280, 720, 1280, 640, 639), short_stride},
      {"short stride, scaled", strided_i420(640, 480, 600, 320, 320), short_stride},
      {"odd width, short chroma stride", strided_i420(641, 480, 641, 320, 321), short_stride},
      {"zero width", strided_i420(0, 720, 0, 0, 0), empty},
      {"zero height", strided_i420(1280, 0, 1280, 640, 640), empty},
      {"zero both", strided_i420(0, 0, 0, 0, 0), empty},
  };
  std::vector<std::string> expected_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int twice = 0; twice < 2; ++twice) {
      clock.advance(25ms);
      const auto reads = clock.reads();
      track->deliver(VideoFrame{c.frame});
      ASSERT_TRUE(clock.wait_for_reads(reads + 1));
    }
    if (std::ranges::find(expected_log, c.line) == expected_log.end()) expected_log.push_back(c.line);
    // A good frame after the bad ones: the pump runs on and reports its size.
    clock.advance(25ms);
    // The 2x2 frame ends each case on a different size, so the next case's 320x240 is new again
    // and logs its line.
    deliver(320, 240);
    clock.advance(25ms);
    deliver(2, 2);
    settle();
    expected_log.push_back("vcam: persona video 320x240");
    expected_log.push_back("vcam: persona video 2x2");
  }
  EXPECT_EQ(core_log(), expected_log);
  EXPECT_EQ(record->frames(), 2 * std::size(cases)) << "only the good frames reach the sink";
  EXPECT_FALSE(pump.finished());
}

TEST_F(FramePumpTest, StoppingItWhileItWaitsReleasesTheStreamAndTouchesNothing) {
  deliver(1280, 720);
  settle();
  // Consumes the streaming status, so any write by the aborted pump would show in has_changed.
  ASSERT_TRUE(status_rx.has_changed());
  ASSERT_TRUE(rt.block_on(status_rx.changed()));
  const auto calls = record->calls().size();
  pump.abort();
  ASSERT_TRUE(pump.wait_finished(5s));
  EXPECT_EQ(track->stream_count(), 0u);
  EXPECT_EQ(record->calls().size(), calls);
  EXPECT_FALSE(status_rx.has_changed());
}

}  // namespace
}  // namespace vcam::testing
