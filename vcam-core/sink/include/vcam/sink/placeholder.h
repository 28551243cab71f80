#pragma once
// The picture the camera shows when no live frame is fresh, compiled in as a PNG.
#include <cstdint>
#include <span>
#include <vector>

namespace vcam::sink {

std::span<const std::uint8_t> embedded_placeholder_png();

// The picture as 1280x720 BGR24, rows top to bottom. Throws std::logic_error when `png` does
// not decode, or does not measure 1280x720 with at least 3 bytes a pixel.
std::vector<std::uint8_t> decode_placeholder(std::span<const std::uint8_t> png = embedded_placeholder_png());

}  // namespace vcam::sink
