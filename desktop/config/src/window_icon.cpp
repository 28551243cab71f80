/*
 * Decodes an in-memory PNG into 8-bit RGBA with libpng's simplified API: the header read supplies
 * width and height, and the format is switched to RGBA before a PNG_IMAGE_SIZE buffer receives the
 * pixels.
 */
#include <png.h>

#include "desktop_config/window_icon.h"

namespace quintell::config {

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.empty()) return fail("the icon image is empty");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return fail(image.message);
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  return out;
}

}  // namespace quintell::config
