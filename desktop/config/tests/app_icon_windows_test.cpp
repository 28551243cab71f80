// The default window icon of the Windows build, run under Wine: read from the executable's icon
// resource 32512 at the system's large-icon size. Built twice: with the application's resources
// and without any.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "desktop_config/window_icon.h"

namespace quintell::config {
namespace {

#if QUINTELL_WITH_RESOURCES

// The image of the given width in the icon file, decoded to RGBA.
RgbaImage image_from_ico(const char* path, int size) {
  std::ifstream in(path, std::ios::binary);
  std::string ico(std::istreambuf_iterator<char>(in), {});
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(ico.at(at)) | std::uint8_t(ico.at(at + 1)) << 8); };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
  for (std::size_t i = 0; i < u16(4); ++i) {
    const std::size_t entry = 6 + 16 * i;
    if ((std::uint8_t(ico.at(entry)) == 0 ? 256 : std::uint8_t(ico.at(entry))) != size) continue;
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(ico.data() + u32(entry + 12)), int(u32(entry + 8)),
                              &width, &height, &channels, 4),
        stbi_image_free);
    if (!pixels) break;
    return {std::uint32_t(width), std::uint32_t(height),
            std::vector<std::uint8_t>(pixels.get(), pixels.get() + std::size_t(width) * height * 4)};
  }
  return {};
}

TEST(AppIconWindows, IsIconResource32512AtTheSystemsLargeIconSize) {
  ASSERT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
  const IconSize size = icon_size_from_metrics(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  auto icon = load_app_icon();
  ASSERT_TRUE(icon) << icon.error().text();
  EXPECT_EQ(icon->width, std::uint32_t(size.width));
  EXPECT_EQ(icon->height, std::uint32_t(size.height));

  // The image of that size in the bundle's icon file, pixel for pixel.
  const RgbaImage expected = image_from_ico(QUINTELL_ICON_ICO, size.width);
  ASSERT_EQ(expected.width, std::uint32_t(size.width)) << "the icon file has no image of that size";
  EXPECT_TRUE(icon->rgba == expected.rgba);
}

#else

TEST(AppIconWindows, AnExecutableWithoutTheIconResourceGetsAnError) {
  ASSERT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
  auto icon = load_app_icon();
  ASSERT_FALSE(icon);
  EXPECT_FALSE(icon.error().text().empty());
}

#endif

}  // namespace
}  // namespace quintell::config
