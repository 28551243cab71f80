// The sink side of the frame slot: what send_frame stores and what clear forgets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "vcam/sink/driver_camera_sink.h"

namespace vcam::sink {
namespace {

using namespace std::chrono_literals;

// A sink on its own slot, with no camera thread behind it.
struct LoneSink {
  // A default-constructed std::thread is not joinable, so there is no camera thread behind this
  // sink and nothing reads the slot while the test runs.
  LoneSink() : slot(std::make_shared<FrameSlot>()), sink(slot, std::thread()) {}
  // Copies the stored frame while holding the lock and returns the copy, so the lock is released
  // before any assertion looks at it.
  StoredFrame stored() const { return *slot->stored.lock(); }
  std::shared_ptr<FrameSlot> slot;
  DriverCameraSink sink;
};

// Every byte differs from its neighbours, so a misplaced or skipped byte shows.
std::vector<std::uint8_t> patterned(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  // Neighbouring bytes differ by 7, or by 8 where i/251 steps up, and never by a multiple of 256.
  // For example, i=250 gives 214 and i=251 gives (1757+1)%256 = 222.
  for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t((i * 7 + i / 251) % 256);
  return data;
}

// The rule, written the slow way: output row r, pixel p, byte k is source row r, byte 4p + k.
std::vector<std::uint8_t> expected_bgr(const std::vector<std::uint8_t>& data, std::size_t stride) {
  // The output is 1280x720 pixels at 3 bytes each, 2,764,800 bytes, so an output row is 3840 bytes
  // wide.
  std::vector<std::uint8_t> out(bgr_frame_size);
  for (std::size_t r = 0; r < 720; ++r)
    for (std::size_t p = 0; p < 1280; ++p)
      for (std::size_t k = 0; k < 3; ++k) out[r * 3840 + 3 * p + k] = data[r * stride + 4 * p + k];
  return out;
}

TEST(SendFrame, NewSinkHoldsNothingAndClearChangesNothing) {
  LoneSink s;
  s.sink.clear();
  EXPECT_TRUE(s.stored().frame.empty());
  EXPECT_FALSE(s.stored().last_frame);
}

// 3,686,400 is 720 rows of 5120 bytes. The second frame has one extra byte, which is ignored. The
// buffer address is read under a lock that is released at the end of that statement, and the
// address comparison shows that the second store did not reallocate.
TEST(SendFrame, FirstFrameGrowsTheBufferOnceAndLaterFramesReuseIt) {
  LoneSink s;
  auto data = patterned(3'686'400);
  ASSERT_TRUE(s.sink.send_frame(data, 5120));
  const std::uint8_t* buffer = s.slot->stored.lock()->frame.data();
  EXPECT_EQ(s.stored().frame.size(), 2'764'800u);

  ASSERT_TRUE(s.sink.send_frame(patterned(3'686'401), 5120));
  EXPECT_EQ(s.slot->stored.lock()->frame.data(), buffer);
  EXPECT_EQ(s.stored().frame.size(), 2'764'800u);
}

TEST(SendFrame, CopiesTheFirst5120BytesOfEveryRowWhateverTheStride) {
  struct Case {
    std::uint32_t stride;
    std::size_t size;
  };
  // Each size is the smallest that send_frame accepts, 719 strides plus one 5120-byte row: 6000
  // gives 4,314,000 + 5120 = 4,319,120. A stride of 4000 is shorter than a row, so source rows
  // overlap, and that is still accepted.
  for (Case c : {Case{5120, 3'686'400}, Case{6000, 4'319'120}, Case{4000, 719u * 4000 + 5120}}) {
    SCOPED_TRACE(c.stride);
    LoneSink s;
    auto data = patterned(c.size);
    ASSERT_TRUE(s.sink.send_frame(data, c.stride));
    EXPECT_EQ(s.stored().frame, expected_bgr(data, c.stride));
  }
}

TEST(SendFrame, ThePortableRowConversionGivesTheSameBytes) {
  auto data = patterned(5120);
  std::vector<std::uint8_t> row(3840);
  // Only the first output row is compared, against the first 3840 bytes of the full reference
  // conversion.
  detail::convert_row_portable(data.data(), row.data());
  auto expected = expected_bgr(patterned(3'686'400), 5120);
  EXPECT_EQ(row, std::vector<std::uint8_t>(expected.begin(), expected.begin() + 3840));
}

// An alpha of 255 in every fourth byte is dropped, while blue, green and red keep their order.
TEST(SendFrame, DropsTheFourthByteOfEveryPixel) {
  LoneSink s;
  std::vector<std::uint8_t> data(3'686'400);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    data[i] = 10, data[i + 1] = 20, data[i + 2] = 30, data[i + 3] = 255;
  }
  ASSERT_TRUE(s.sink.send_frame(data, 5120));
  auto frame = s.stored().frame;
  for (std::size_t i = 0; i < frame.size(); i += 3) {
    ASSERT_EQ(frame[i], 10) << i;
    ASSERT_EQ(frame[i + 1], 20) << i;
    ASSERT_EQ(frame[i + 2], 30) << i;
  }
}

TEST(SendFrame, StampsTheStoreTimeAndClearForgetsOnlyThatTime) {
  // The slot reads time through the injected function, so the stamp can be compared exactly. 1000h
  // is simply a point far from the clock's epoch.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::time_point(1000h));
  auto slot = std::make_shared<FrameSlot>([now] { return *now; });
  DriverCameraSink sink(slot, std::thread());
  auto data = patterned(3'686'400);

  ASSERT_TRUE(sink.send_frame(data, 5120));
  EXPECT_EQ(slot->stored.lock()->last_frame, *now);

  // clear forgets only the time: the bytes of the last frame stay in the slot.
  sink.clear();
  EXPECT_FALSE(slot->stored.lock()->last_frame);
  EXPECT_EQ(slot->stored.lock()->frame, expected_bgr(data, 5120));
}

TEST(SendFrame, AFrameShorterThanItsStridePromisesBreaksTheSlot) {
  for (std::uint32_t stride : {5120u, 6000u}) {
    SCOPED_TRACE(stride);
    LoneSink s;
    // The data is one byte short of 719 strides plus 5120. The throw happens while the slot lock
    // is held, which breaks the lock, and every later send_frame or clear then throws as well.
    auto data = patterned(719u * stride + 5120 - 1);
    EXPECT_THROW((void)s.sink.send_frame(data, stride), std::logic_error);
    EXPECT_TRUE(s.slot->stored.broken());
    EXPECT_FALSE(s.slot->stored.lock()->last_frame);
    // Whoever comes next stops too.
    EXPECT_THROW((void)s.sink.send_frame(patterned(3'686'400), 5120), std::logic_error);
    EXPECT_THROW(s.sink.clear(), std::logic_error);
  }
}

}  // namespace
}  // namespace vcam::sink
