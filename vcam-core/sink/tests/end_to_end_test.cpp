// The whole way of a frame: scripted room, Vcam, frame pump, this sink, the camera thread and
// the test driver library loaded from beside the test executable.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "test_driver.h"
#include "vcam/frame_converter.h"
#include "vcam/sink/driver_camera_sink.h"
#include "vcam/sink/placeholder.h"
#include "vcam/testing/manual_clock.h"
#include "vcam/testing/scripted_room.h"
#include "vcam/vcam.h"

namespace vcam::sink {
namespace {

using namespace vcam::testing;
using sink::testing::TestDriver;

std::vector<std::uint8_t> as_camera_sees_it(rtc::scoped_refptr<webrtc::I420Buffer> frame) {
  FrameConverter converter(camera_width, camera_height);
  auto bgra = converter.convert(frame).value();
  std::vector<std::uint8_t> bgr;
  for (std::size_t i = 0; i < bgra.size(); i += 4) bgr.insert(bgr.end(), {bgra[i], bgra[i + 1], bgra[i + 2]});
  return bgr;
}

// What a person sees in the driver's PNG, back in the camera's B, G, R order.
std::vector<std::uint8_t> read_png_as_bgr(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_BGR;
  std::vector<std::uint8_t> bgr(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr)) return {};
  return bgr;
}

TEST(EndToEnd, ThePersonaReachesTheDriverAndThePlaceholderReturnsOneSecondAfterFramesStop) {
  TestDriver driver;
  ManualClock clock;
  const auto placeholder = decode_placeholder();
  const auto live = as_camera_sees_it(patterned_i420(960, 540));

  auto opened = DriverCameraSink::open(sink::testing::test_directory(), system_library_calls(), clock.function());
  ASSERT_TRUE(opened) << opened.error().text();
  const auto slot = (*opened)->slot();
  // What the driver shows once the turn under way at this moment has passed.
  auto shown_next = [&] {
    EXPECT_TRUE(driver.wait_for_sends(driver.sends() + 2));
    return driver.last_frame();
  };
  EXPECT_EQ(shown_next(), placeholder);

  quintell::Runtime runtime{2};
  auto rooms = std::make_shared<ScriptedRoomConnector>();
  Vcam vcam(std::move(*opened), rooms, runtime.executor(), clock.function());
  ASSERT_TRUE(runtime.block_on(vcam.start("ws://127.0.0.1:7880", "token")));
  auto video = rooms->last_room()->subscribe_video(make_persona(), "TR_persona");
  ASSERT_TRUE(video.wait_for_reader());

  video.push(patterned_i420(960, 540));
  ASSERT_TRUE(eventually([&] { return slot->stored.lock()->last_frame.has_value(); }));
  EXPECT_EQ(shown_next(), live);
  const auto snapshot = std::filesystem::temp_directory_path() / ("camera-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(driver.save_png(snapshot));
  EXPECT_EQ(read_png_as_bgr(snapshot), live);
  std::filesystem::remove(snapshot);

  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(shown_next(), live);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(shown_next(), placeholder);

  // Frames come back; leaving the room puts the placeholder back at once.
  video.push(patterned_i420(960, 540));
  ASSERT_TRUE(eventually([&] { return driver.last_frame() == live; }));
  runtime.block_on(vcam.leave_room());
  EXPECT_EQ(shown_next(), placeholder);

  // The thread ends only on a broken slot lock; end it so that nothing outlives the test.
  const long deletes = driver.calls("scDeleteCamera");
  try {
    auto lock = slot->stored.lock();
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(driver.wait_for_calls("scDeleteCamera", deletes + 1));
}

}  // namespace
}  // namespace vcam::sink
