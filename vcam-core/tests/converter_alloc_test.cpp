// Counts heap allocations while a converter works: a binary of its own, because the counter
// replaces the global allocation functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "quintell/testing/allocation_counter.h"
#include "vcam/frame_converter.h"
#include "vcam/testing/scripted_room.h"

namespace vcam {
namespace {

using quintell::testing::AllocationCounter;

TEST(ConverterAllocations, TheCounterSeesAnAllocation) {
  AllocationCounter allocs;
  auto* p = new std::vector<int>(1000);
  delete p;
#if !defined(__SANITIZE_ADDRESS__)
  void* raw = std::malloc(64);
  std::free(raw);
  EXPECT_GE(allocs.tally().count, 3);
#else
  EXPECT_GE(allocs.tally().count, 2);
#endif
}

TEST(ConverterAllocations, ASteadyFrameOfTheCanvasSizeAllocatesNothing) {
  FrameConverter converter(1280, 720);
  auto first = testing::patterned_i420(1280, 720);
  auto second = testing::patterned_i420(1280, 720);
  converter.convert(first).value();

  AllocationCounter allocs;
  converter.convert(second).value();
  converter.convert(first).value();
  EXPECT_EQ(allocs.tally().count, 0);
}

TEST(ConverterAllocations, ASteadyScaledSourceAllocatesNothing) {
  FrameConverter converter(1280, 720);
  auto source = testing::patterned_i420(640, 480);
  auto same_layout = testing::patterned_i420(320, 240);
  converter.convert(source).value();  // the first frame of a layout sizes the scaled picture

  // libyuv's box filter takes a buffer of one row's sums per plane and call; no picture buffer
  // may come on top of those.
  AllocationCounter allocs;
  converter.convert(source).value();
  converter.convert(same_layout).value();
  converter.convert(source).value();
  const auto tally = allocs.tally();
  EXPECT_LE(tally.count, 3 * 3);
  EXPECT_LT(tally.largest, 640u * 4) << "a buffer larger than a row of sums";
}

}  // namespace
}  // namespace vcam
