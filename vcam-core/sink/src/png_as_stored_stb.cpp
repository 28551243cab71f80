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

}  // namespace

DecodedPng decode_png_as_stored(std::span<const std::uint8_t> png) {
  if (png.size() > std::size_t(INT_MAX)) broken("placeholder png", "too large");
  const auto size = int(png.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(png.data(), size, &width, &height, &channels))
    broken("placeholder png", stbi_failure_reason());
  if (stbi_is_16_bit_from_memory(png.data(), size)) broken("placeholder png", "16 bits a sample");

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
