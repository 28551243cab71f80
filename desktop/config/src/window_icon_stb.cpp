// PNG files read by stb, for builds without libpng.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <climits>
#include <memory>

#include "desktop_config/window_icon.h"

namespace quintell::config {

// Decodes PNG bytes with stb, asking for 4 channels whatever the file holds. The unique_ptr
// returns the buffer to stbi_image_free on every return path.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.empty()) return fail("the icon image is empty");
  // stb takes the length as an int.
  if (png.size() > INT_MAX) return fail("the icon image is too large");
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4), stbi_image_free);
  if (!pixels) return fail(stbi_failure_reason());
  const auto* begin = pixels.get();
  // The pixel count times 4 matches the requested channels; it is computed in size_t so the
  // product cannot overflow int.
  return RgbaImage{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   std::vector<std::uint8_t>(begin, begin + std::size_t(width) * std::size_t(height) * 4)};
}

}  // namespace quintell::config
