/*
 * Checks FrameConverter and fit_letterbox against a 1280x720 ARGB canvas. It covers the fitted
 * rectangle for many source shapes, black bars around the picture, byte-for-byte agreement with
 * libyuv's own conversion, independence from strides, refusal of bad sources without touching the
 * canvas or layout, and repainting the bars only when the layout changes. Most checks read pixels
 * through pixel() and compare whole canvases with painted().
 */
#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <api/make_ref_counted.h>

#include <cstring>
#include <vector>

#include "vcam/frame_converter.h"
#include "vcam/testing/scripted_room.h"

namespace vcam {
namespace {

using testing::patterned_i420;
using testing::solid_i420;

constexpr std::uint32_t W = 1280;
constexpr std::uint32_t H = 720;

// The 4 bytes of pixel (x, y) of a 1280x720 canvas.
std::uint32_t pixel(std::span<const std::uint8_t> canvas, std::uint32_t x, std::uint32_t y) {
  std::uint32_t value;
  // Pixel (x, y) starts at byte (y × 1280 + x) × 4; pixel (160, 1) is at byte 5760.
  std::memcpy(&value, canvas.data() + (std::size_t{y} * W + x) * 4, 4);
  return value;  // little-endian: 0xAARRGGBB
}

// Both are opaque: alpha 0xFF sits in the top byte.
constexpr std::uint32_t black = 0xFF000000;
constexpr std::uint32_t white = 0xFFFFFFFF;

// Every pixel inside the layout's rectangle is `inside`, every other one black.
::testing::AssertionResult painted(std::span<const std::uint8_t> canvas, const LetterboxLayout& l,
                                   std::uint32_t inside) {
  // Scans all 921,600 pixels and stops at the first mismatch, naming its position and value.
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const bool in = x >= l.x_offset && x < l.x_offset + l.scaled_width && y >= l.y_offset &&
                      y < l.y_offset + l.scaled_height;
      const auto want = in ? inside : black;
      if (pixel(canvas, x, y) != want)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex << pixel(canvas, x, y)
                                             << ", want " << want;
    }
  return ::testing::AssertionSuccess();
}

TEST(FrameConverter, FitsEverySourceIntoTheCanvas) {
  struct Row {
    int sw, sh;
    LetterboxLayout layout;
  };
  // Expected layouts have even sizes. 720x1280 scales to 405 wide, but the table wants 404 at x
  // 438 = (1280 − 404) / 2, and 1366x768 gives 718 rows at y 1. 640x480 scales by 1.5 to 960 wide
  // at x 160.
  const Row rows[] = {
      {1280, 720, {1280, 720, 0, 0}}, {1920, 1080, {1280, 720, 0, 0}}, {640, 360, {1280, 720, 0, 0}},
      {640, 480, {960, 720, 160, 0}}, {960, 720, {960, 720, 160, 0}},  {1080, 1080, {720, 720, 280, 0}},
      {720, 1280, {404, 720, 438, 0}}, {2560, 1080, {1280, 540, 0, 90}}, {1366, 768, {1280, 718, 0, 1}},
      {1279, 720, {1278, 720, 1, 0}}, {1, 1000, {2, 720, 639, 0}},     {1000, 1, {1280, 2, 0, 359}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.sw) + "x" + std::to_string(row.sh));
    EXPECT_EQ(fit_letterbox(W, H, row.sw, row.sh), row.layout);
    // A fresh converter per row; limited-range white (Y 235) is opaque white after conversion,
    // and stays white through the box filter, so the picture area is exactly the white part.
    FrameConverter converter(W, H);
    auto canvas = converter.convert(solid_i420(row.sw, row.sh, 235)).value();
    // 1280 × 720 × 4 bytes.
    ASSERT_EQ(canvas.size(), 3'686'400u);
    EXPECT_EQ(converter.layout(), row.layout);
    EXPECT_TRUE(painted(canvas, row.layout, white));
  }
}

TEST(FrameConverter, TheFitHandlesExtremeSizesWithoutOverflow) {
  // Sides near the 32-bit limit must not overflow the fit's products: a square still fits to
  // 720x720, and a 4294967295x1 strip gets two rows, as 1000x1 does.
  const auto huge = fit_letterbox(W, H, 4'000'000'000u, 4'000'000'000u);
  EXPECT_EQ(huge, (LetterboxLayout{720, 720, 280, 0}));
  const auto wide = fit_letterbox(W, H, 4'294'967'295u, 1);
  EXPECT_EQ(wide, (LetterboxLayout{1280, 2, 0, 359}));
  // A zero side fits to the whole canvas.
  EXPECT_EQ(fit_letterbox(W, H, 0, 480), (LetterboxLayout{1280, 720, 0, 0}));
  EXPECT_EQ(fit_letterbox(W, H, 640, 0), (LetterboxLayout{1280, 720, 0, 0}));
}

TEST(FrameConverter, ANewConverterIsOpaqueBlack) {
  FrameConverter converter(W, H);
  EXPECT_FALSE(converter.layout());
  // A zero-sized rectangle makes painted() require every pixel to be black.
  EXPECT_TRUE(painted(converter.canvas(), {0, 0, 0, 0}, black));
}

TEST(FrameConverter, APictureOfTheCanvasSizeIsConvertedAsItIs) {
  auto source = patterned_i420(1280, 720);
  std::vector<std::uint8_t> expected(3'686'400);
  // The reference is libyuv's own conversion into a tight 5120-byte stride (1280 × 4); 0 is its
  // success code.
  ASSERT_EQ(libyuv::I420ToARGB(source->DataY(), source->StrideY(), source->DataU(), source->StrideU(),
                               source->DataV(), source->StrideV(), expected.data(), 5120, 1280, 720),
            0);
  FrameConverter converter(W, H);
  auto canvas = converter.convert(source).value();
  EXPECT_TRUE(std::ranges::equal(canvas, expected));
  // Byte 3 of every 4 is alpha, and each one must be opaque.
  for (std::size_t i = 3; i < canvas.size(); i += 4) ASSERT_EQ(canvas[i], 0xFF) << "alpha at byte " << i;
}

TEST(FrameConverter, AScaledPictureIsPlacedBetweenTheBars) {
  auto source = patterned_i420(640, 480);
  // The reference picture is WebRTC's own scale of the source to 960x720, converted the same way.
  auto scaled = source->Scale(960, 720)->ToI420();
  std::vector<std::uint8_t> area(960 * 4 * 720);
  ASSERT_EQ(libyuv::I420ToARGB(scaled->DataY(), scaled->StrideY(), scaled->DataU(), scaled->StrideU(),
                               scaled->DataV(), scaled->StrideV(), area.data(), 960 * 4, 960, 720),
            0);
  FrameConverter converter(W, H);
  auto canvas = converter.convert(source).value();
  for (std::uint32_t y = 0; y < H; ++y) {
    // Each 3840-byte row (960 × 4) must appear at column 160, that is at byte (y × 1280 + 160) × 4
    // of the canvas.
    ASSERT_TRUE(std::equal(area.begin() + y * 3840, area.begin() + (y + 1) * 3840, canvas.begin() + (y * W + 160) * 4))
        << "row " << y;
    // Columns 0–159 and 1120–1279 are the bars: 160 + 960 = 1120.
    ASSERT_EQ(pixel(canvas, 0, y), black);
    ASSERT_EQ(pixel(canvas, 159, y), black);
    ASSERT_EQ(pixel(canvas, 1120, y), black);
    ASSERT_EQ(pixel(canvas, 1279, y), black);
  }
}

TEST(FrameConverter, WideStridesConvertLikeTightOnes) {
  // 721x405 gives odd sizes with 361-wide chroma; padding 64 widens every stride without changing
  // the picture.
  for (auto [w, h] : {std::pair{1280, 720}, {640, 480}, {721, 405}}) {
    FrameConverter tight(W, H), wide(W, H);
    auto a = tight.convert(patterned_i420(w, h)).value();
    auto b = wide.convert(patterned_i420(w, h, 64)).value();
    EXPECT_TRUE(std::ranges::equal(a, b)) << w << "x" << h;
  }
}

// A picture whose planes hold exactly stride x rows bytes each, so that a read of a row past its
// stride leaves the plane (the sanitizer build reports it), or whose planes may be missing.
class TightI420 : public webrtc::I420BufferInterface {
 public:
  // Negative sizes and strides are clamped to zero for allocation, and every plane has at least
  // one byte, so the bad cases below can be built; V is a copy of U.
  TightI420(int width, int height, int stride_y, int stride_uv, bool planes = true)
      : width_(width), height_(height), stride_y_(stride_y), stride_uv_(stride_uv), planes_(planes),
        y_(std::max<std::size_t>(static_cast<std::size_t>(std::max(stride_y, 0)) * std::max(height, 0), 1), 128),
        u_(std::max<std::size_t>(static_cast<std::size_t>(std::max(stride_uv, 0)) * std::max((height + 1) / 2, 0), 1),
           128),
        v_(u_) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_uv_; }
  int StrideV() const override { return stride_uv_; }
  const std::uint8_t* DataY() const override { return planes_ ? y_.data() : nullptr; }
  const std::uint8_t* DataU() const override { return planes_ ? u_.data() : nullptr; }
  const std::uint8_t* DataV() const override { return planes_ ? v_.data() : nullptr; }

 private:
  int width_, height_, stride_y_, stride_uv_;
  bool planes_;
  std::vector<std::uint8_t> y_, u_, v_;
};

TEST(FrameConverter, RefusesABadSourceBeforeAnyWork) {
  // A chroma row of a 641-wide picture is 321 bytes, so a chroma stride of 320 is short even
  // though the Y stride fits.
  const struct {
    const char* name;
    rtc::scoped_refptr<webrtc::I420BufferInterface> frame;
    SourceFault fault;
  } cases[] = {
      {"zero width", rtc::make_ref_counted<TightI420>(0, 480, 0, 0), SourceFault::empty},
      {"zero height", rtc::make_ref_counted<TightI420>(640, 0, 640, 320), SourceFault::empty},
      {"negative width", rtc::make_ref_counted<TightI420>(-640, 480, 640, 320), SourceFault::empty},
      {"Y stride shorter than a row", rtc::make_ref_counted<TightI420>(640, 480, 600, 320), SourceFault::short_stride},
      {"chroma stride shorter than a row", rtc::make_ref_counted<TightI420>(641, 480, 641, 320),
       SourceFault::short_stride},
      {"same size, short stride", rtc::make_ref_counted<TightI420>(1280, 720, 1200, 640), SourceFault::short_stride},
      {"negative stride", rtc::make_ref_counted<TightI420>(640, 480, -640, 320), SourceFault::short_stride},
      {"no planes", rtc::make_ref_counted<TightI420>(640, 480, 640, 320, false), SourceFault::no_picture},
      {"no picture at all", nullptr, SourceFault::no_picture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameConverter converter(W, H);
    // A good 640x480 frame first sets the layout {960, 720, 160, 0} and paints the canvas, so the
    // test can show that a refused frame leaves both alone.
    converter.convert(solid_i420(640, 480, 235)).value();
    const std::vector<std::uint8_t> before(converter.canvas().begin(), converter.canvas().end());
    const auto result = converter.convert(c.frame);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.fault);
    // check_source on its own must name the same fault that convert reports.
    EXPECT_EQ(check_source(c.frame.get()), c.fault);
    EXPECT_EQ(converter.layout(), (LetterboxLayout{960, 720, 160, 0})) << "the layout is the last good frame's";
    EXPECT_TRUE(std::ranges::equal(converter.canvas(), before)) << "the canvas is untouched";
  }
}

TEST(FrameConverter, RepaintsTheBarsOnlyWhenTheLayoutChanges) {
  FrameConverter converter(W, H);
  auto canvas = converter.convert(solid_i420(1920, 1080, 235)).value();
  EXPECT_TRUE(painted(canvas, {1280, 720, 0, 0}, white));

  // A 4:3 picture: the columns the wide picture covered become black again.
  const LetterboxLayout four_by_three{960, 720, 160, 0};
  canvas = converter.convert(solid_i420(640, 480, 235)).value();
  EXPECT_TRUE(painted(canvas, four_by_three, white));

  // Same layout again: the bars are not touched. Marks in them show that.
  auto* bytes = const_cast<std::uint8_t*>(canvas.data());
  // Row 0 gets 0x11 bytes in columns 0–159 and 0x22 bytes in columns 1120–1279.
  std::memset(bytes, 0x11, 160 * 4);
  std::memset(bytes + 1120 * 4, 0x22, 160 * 4);
  // Y 16 is limited-range black, so the picture area turns opaque black while the marks stay.
  canvas = converter.convert(solid_i420(640, 480, 16)).value();  // limited-range black
  EXPECT_EQ(pixel(canvas, 0, 0), 0x11111111u);
  EXPECT_EQ(pixel(canvas, 1279, 0), 0x22222222u);
  EXPECT_EQ(pixel(canvas, 160, 0), black);
  EXPECT_EQ(pixel(canvas, 1119, 719), black);

  // 960x720 fits to the same layout as 640x480: still no repaint.
  canvas = converter.convert(solid_i420(960, 720, 235)).value();
  EXPECT_EQ(pixel(canvas, 0, 0), 0x11111111u);
  EXPECT_EQ(pixel(canvas, 500, 300), white);

  // A new layout repaints everything.
  canvas = converter.convert(solid_i420(1080, 1080, 235)).value();
  EXPECT_TRUE(painted(canvas, {720, 720, 280, 0}, white));
}

}  // namespace
}  // namespace vcam
