// The placeholder decoder of the Windows build: stb_image, asked for the channels as stored.
#include "png_as_stored.h"

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace vcam::sink {
namespace {

[[noreturn]] void broken(const char* what, const char* cause) {
  throw std::logic_error(std::string(what) + ": " + (cause ? cause : "unknown error"));
}

// Whether the chunks before the image data are all there, as a header read that goes up to the
// first IDAT chunk requires; stb's own header read stops after IHDR.
bool chunks_reach_image_data(std::span<const std::uint8_t> png) {
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    const std::uint8_t* chunk = &png[at];
    if (std::memcmp(chunk + 4, "IDAT", 4) == 0) return true;
    const std::uint64_t length = std::uint64_t(chunk[0]) << 24 | chunk[1] << 16 | chunk[2] << 8 | chunk[3];
    at += 12 + length;  // length, type, data, CRC
  }
  return false;
}

}  // namespace

DecodedPng decode_png_as_stored(std::span<const std::uint8_t> png) {
  if (png.size() > std::size_t(INT_MAX)) broken("placeholder png", "too large");
  const auto size = int(png.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(png.data(), size, &width, &height, &channels))
    broken("placeholder png", stbi_failure_reason());
  if (stbi_is_16_bit_from_memory(png.data(), size)) broken("placeholder png", "16 bits a sample");
  if (!chunks_reach_image_data(png)) broken("placeholder png", "no image data");

  std::uint64_t row_bytes = 0, total = 0;
  if (__builtin_mul_overflow(std::uint64_t(width), std::uint64_t(channels), &row_bytes) ||
      __builtin_mul_overflow(row_bytes, std::uint64_t(height), &total))
    broken("png size", "arithmetic overflow");

  // Zero desired channels: the image comes out with the channels the file stores.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(png.data(), size, &width, &height, &channels, 0), stbi_image_free);
  if (!pixels) broken("placeholder decode", stbi_failure_reason());
  std::vector<std::uint8_t> image(pixels.get(), pixels.get() + total);
  return {std::uint64_t(width), std::uint64_t(height), row_bytes, std::move(image)};
}

}  // namespace vcam::sink
