// The compiled-in placeholder: its file format and what it decodes to.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vcam/sink/frame_slot.h"
#include "vcam/sink/placeholder.h"

namespace vcam::sink {
namespace {

std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST(Placeholder, IsA1280x720RgbPngWithOnlyHeaderOneDataChunkAndEnd) {
  auto png = embedded_placeholder_png();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
  std::vector<std::string> chunks;
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + be32(&png[at])) {
    chunks.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
    if (chunks.back() == "IHDR") {
      const std::uint8_t* h = &png[at + 8];
      EXPECT_EQ(be32(h), 1280u);
      EXPECT_EQ(be32(h + 4), 720u);
      EXPECT_EQ(std::vector<int>(h + 8, h + 13), (std::vector<int>{8, 2, 0, 0, 0}));
    }
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(Placeholder, DecodesToBgrWithTheBackgroundAndTheRecordDisc) {
  auto bgr = decode_placeholder();
  ASSERT_EQ(bgr.size(), 2'764'800u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &bgr[y * 3840 + x * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0x0B, 0x08, 0x07}));
  EXPECT_EQ(pixel(640, 290), (std::vector<int>{0x5C, 0x3E, 0xF4}));
  EXPECT_EQ(pixel(640, 290 - 28), (std::vector<int>{0x0B, 0x08, 0x07})) << "between disc and ring";
  EXPECT_EQ(pixel(640, 290 - 44), (std::vector<int>{0x5C, 0x3E, 0xF4})) << "on the ring";
  EXPECT_EQ(pixel(1279, 719), (std::vector<int>{0x0B, 0x08, 0x07}));
}

// FNV-1a, 64 bits: a change of any byte or of their order changes it.
std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3u;
  return hash;
}

// The Linux build decodes with libpng, the Windows build with stb: both give the pixels whose
// digest this is (taken from the libpng decode; a new placeholder picture brings a new digest).
TEST(Placeholder, DecodesToTheSamePixelsOnEveryPlatform) {
  EXPECT_EQ(digest(decode_placeholder()), 0x9bd074bb73e56502u);
}

TEST(Placeholder, BrokenPicturesAreBrokenInvariants) {
  std::vector<std::uint8_t> garbage(100, 0x42);
  auto png = embedded_placeholder_png();
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
  std::vector<std::uint8_t> header_only(png.begin(), png.begin() + 33);

  struct Case {
    const char* name;
    std::span<const std::uint8_t> png;
    std::string message_start;
  };
  for (const Case& c : {Case{"garbage", garbage, "placeholder png: "}, Case{"header only", header_only, "placeholder png: "},
                        Case{"truncated", truncated, "placeholder decode: "}}) {
    SCOPED_TRACE(c.name);
    try {
      decode_placeholder(c.png);
      ADD_FAILURE() << "decoded";
    } catch (const std::logic_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
    }
  }
}

}  // namespace
}  // namespace vcam::sink
