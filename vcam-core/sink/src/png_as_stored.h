#pragma once
// The placeholder's PNG decoded as it is stored, with no transformations: libpng in the Linux
// build, stb_image in the Windows build, where Debian has no libpng.
#include <cstdint>
#include <span>
#include <vector>

namespace vcam::sink {

struct DecodedPng {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t row_bytes = 0;  // bytes of one decoded row
  std::vector<std::uint8_t> image;  // height rows of row_bytes, top to bottom
};

// Throws std::logic_error "placeholder png: ..." when the header does not read, "png size: ..."
// when the image size overflows, and "placeholder decode: ..." when the image does not decode.
DecodedPng decode_png_as_stored(std::span<const std::uint8_t> png);

}  // namespace vcam::sink
