// The committed bundle icons are what the configuration and the resource script promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "desktop_config/window_icon.h"

namespace quintell::config {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Set by the build to the folder of the committed icons.
const std::filesystem::path icons = QUINTELL_ICONS_DIR;

Bytes read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Little-endian over n bytes, highest byte first into the shift: bytes {0x06, 0x00} with n = 2
// give 6.
std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}
// Big-endian 32-bit, as PNG headers and icns chunks store sizes.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (b.at(at) << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) | b.at(at + 3);
}

// 8-bit RGBA, i.e. 32 bits a pixel, of the given square size.
void expect_rgba_png(std::span<const std::uint8_t> png, std::uint32_t size, const std::string& what) {
  // 26 bytes hold the 8-byte signature, the IHDR length and type, width at 16, height at 20, bit
  // depth at 24 and colour type at 25, where 6 means RGBA.
  ASSERT_GE(png.size(), 26u) << what;
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin())) << what;
  Bytes header(png.begin(), png.begin() + 26);
  EXPECT_EQ(be32(header, 16), size) << what;
  EXPECT_EQ(be32(header, 20), size) << what;
  EXPECT_EQ(header[24], 8) << what;
  EXPECT_EQ(header[25], 6) << what;
  auto decoded = decode_png_rgba(png);
  EXPECT_TRUE(decoded) << what;
}

TEST(BundleIcons, PngFilesHaveTheirSizes) {
  struct Case { const char* file; std::uint32_t size; };
  for (auto [file, size] : {Case{"32x32.png", 32}, Case{"128x128.png", 128}, Case{"128x128@2x.png", 256}})
    expect_rgba_png(read(icons / file), size, file);
}

TEST(BundleIcons, IcoHoldsSixPngImagesInOrder) {
  Bytes ico = read(icons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  // ICO header: reserved 0, type 1 for icons, then the image count. Each 16-byte entry from byte 6
  // has the width (0 meaning 256), bits per pixel at +6, byte length at +8 and offset at +12.
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 6u);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(ico.at(entry) == 0 ? 256u : ico.at(entry), sizes[i]);
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "bits a pixel";
    std::uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
    // Summed as size_t, so offset plus length is compared without wrapping.
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    expect_rgba_png(std::span(ico).subspan(offset, length), sizes[i], "ico image " + std::to_string(i));
  }
}

TEST(BundleIcons, IcnsIsWellFormed) {
  Bytes icns = read(icons / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  // An 8-byte header of "icns" and the total length, then chunks of a 4-byte type and a 4-byte
  // length that counts those 8 bytes. Each payload must decode as PNG, and the chunks must end
  // exactly at the file's end.
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::size_t at = 8, images = 0;
  while (at + 8 <= icns.size()) {
    std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    EXPECT_TRUE(decode_png_rgba(std::span(icns).subspan(at + 8, length - 8)));
    at += length;
    ++images;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_GT(images, 0u);
}

}  // namespace
}  // namespace quintell::config
