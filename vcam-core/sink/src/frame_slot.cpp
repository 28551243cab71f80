#include "vcam/sink/frame_slot.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vcam::sink {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are unpacked from little-endian words");
static_assert(camera_width % 4 == 0);

constexpr std::uint64_t row_bytes_read = camera_stride;

// Four BGRA pixels (two 64-bit words) become twelve BGR bytes (one 64-bit and one 32-bit word).
// A plain byte loop does the same, but g++ does not vectorise it and it runs at half the speed.
inline void convert_row(const std::uint8_t* in, std::uint8_t* out) {
  for (std::uint32_t p = 0; p < camera_width; p += 4, in += 16, out += 12) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
    std::uint64_t first = (lo & 0xFFFFFFu) | ((lo >> 8) & 0xFFFFFF000000u) | (hi << 48);
    auto second = std::uint32_t(((hi >> 16) & 0xFFu) | ((hi >> 24) & 0xFFFFFF00u));
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 4);
  }
}

}  // namespace

void convert_bgra_to_bgr(std::span<const std::uint8_t> bgra, std::uint32_t stride, std::span<std::uint8_t> out) {
  if (out.size() != bgr_frame_size) throw std::logic_error("camera frame: output is not 1280x720 BGR24");
  for (std::uint64_t r = 0; r < camera_height; ++r) {
    std::uint64_t start = r * stride;  // cannot overflow: both factors are below 2^32
    if (start > std::numeric_limits<std::uint64_t>::max() - row_bytes_read || start + row_bytes_read > bgra.size())
      throw std::logic_error("camera frame shorter than its stride promises");
    convert_row(bgra.data() + start, out.data() + r * bgr_row_size);
  }
}

}  // namespace vcam::sink
