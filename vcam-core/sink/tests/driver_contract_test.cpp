// What the driver library may rely on: one camera of 1280x720 at 30 frames a second, created by
// the thread that opens the sink, and scSendFrame called by the camera thread alone, whichever
// thread hands the sink its frames.
#include <gtest/gtest.h>

#include <thread>

#include "test_driver.h"
#include "vcam/driver_sink.h"
#include "vcam/sink/driver_camera_sink.h"

namespace vcam::sink {
namespace {

using testing::TestDriver;
using testing::os_thread_name;
using testing::this_os_thread;

TEST(DriverContract, TheOpeningThreadCreatesTheCameraAndOnlyTheCameraThreadSends) {
  TestDriver driver;
  auto sink = open_camera_sink();
  ASSERT_TRUE(sink) << sink.error().text();
  ASSERT_TRUE(driver.wait_for_sends(driver.sends() + 2));

  // Frames and clears from a thread of their own, as the frame pump gives them.
  std::thread feeder([&] {
    const std::vector<std::uint8_t> bgra(3'686'400, 0x42);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE((*sink)->send_frame(bgra, 5120));
      EXPECT_TRUE(driver.wait_for_sends(driver.sends() + 1));
      (*sink)->clear();
    }
  });
  feeder.join();
  ASSERT_TRUE(driver.wait_for_sends(driver.sends() + 2));

  auto calls = driver.camera_calls();
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->width, 1280);
  EXPECT_EQ(calls->height, 720);
  EXPECT_EQ(calls->frame_rate, 30.0f);
  EXPECT_EQ(calls->create_thread, this_os_thread());
  EXPECT_NE(calls->send_thread, this_os_thread());
  EXPECT_EQ(os_thread_name(calls->send_thread), "quintell-camera");
  EXPECT_EQ(calls->sends_from_other_threads, 0);

  const long deletes = driver.calls("scDeleteCamera");
  auto slot = static_cast<DriverCameraSink&>(**sink).slot();
  sink->reset();
  testing::stop_camera_thread(slot);
  EXPECT_TRUE(driver.wait_for_calls("scDeleteCamera", deletes + 1));
}

}  // namespace
}  // namespace vcam::sink
