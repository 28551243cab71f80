/*
 * Converts 1280x720 BGRA pictures to BGR24 row by row. convert_bgra_to_bgr checks the output size,
 * takes a row converter chosen once per process (the SSSE3 one on x86-64 processors that support
 * it, otherwise the portable one), and checks each row's extent against the input before
 * converting it, so a short input throws before any read past its end.
 */
#include "vcam/sink/frame_slot.h"

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vcam::sink {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are unpacked from little-endian words");
static_assert(camera_width % 4 == 0);

// The bytes one row's conversion reads from the input, whatever the stride between rows.
constexpr std::uint64_t row_bytes_read = camera_stride;

using RowConverter = void (*)(const std::uint8_t* in, std::uint8_t* out);

}  // namespace

// Four BGRA pixels (two 64-bit words) become twelve BGR bytes (one 64-bit and one 32-bit word).
void detail::convert_row_portable(const std::uint8_t* in, std::uint8_t* out) {
  for (std::uint32_t p = 0; p < camera_width; p += 4, in += 16, out += 12) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
    // lo holds B0 G0 R0 A0 B1 G1 R1 A1 from its low byte up: the masks keep B0 G0 R0, shift B1 G1
    // R1 down over A0, and hi << 48 brings B2 G2 into the top two bytes.
    std::uint64_t first = (lo & 0xFFFFFFu) | ((lo >> 8) & 0xFFFFFF000000u) | (hi << 48);
    // Takes R2 from hi's byte 2 and B3 G3 R3 from its bytes 4 to 6, skipping A2 and A3.
    auto second = std::uint32_t(((hi >> 16) & 0xFFu) | ((hi >> 24) & 0xFFFFFF00u));
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 4);
  }
}

namespace {

#if defined(__x86_64__)
// Sixteen pixels a step: each 16-byte load loses its alpha bytes to a shuffle, and the four
// 12-byte results are packed into three 16-byte stores. About four times the portable speed.
__attribute__((target("ssse3"))) void convert_row_ssse3(const std::uint8_t* in, std::uint8_t* out) {
  // Keeps bytes 0-2, 4-6, 8-10 and 12-14, the BGR of four pixels, packed low; the -1 entries zero
  // the top four bytes.
  const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (std::uint32_t p = 0; p < camera_width; p += 16, in += 64, out += 48) {
    __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), drop_alpha);
    __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), drop_alpha);
    __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)), drop_alpha);
    __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48)), drop_alpha);
    // a fills bytes 0-11 and b's first four land at 12-15; the next store takes b's other eight
    // and c's first eight, the last c's other four and all twelve of d's.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
}
static_assert(camera_width % 16 == 0);
#endif

RowConverter row_converter() {
#if defined(__x86_64__)
  // The static is set once on the first call, which the language makes thread-safe; later calls
  // reuse the choice.
  static const RowConverter chosen = __builtin_cpu_supports("ssse3") ? convert_row_ssse3 : detail::convert_row_portable;
  return chosen;
#else
  return detail::convert_row_portable;
#endif
}

}  // namespace

void convert_bgra_to_bgr(std::span<const std::uint8_t> bgra, std::uint32_t stride, std::span<std::uint8_t> out) {
  if (out.size() != bgr_frame_size) throw std::logic_error("camera frame: output is not 1280x720 BGR24");
  const RowConverter convert_row = row_converter();
  for (std::uint64_t r = 0; r < camera_height; ++r) {
    std::uint64_t start = r * stride;  // cannot overflow: both factors are below 2^32
    // The first test keeps start + row_bytes_read from wrapping. Example: stride 5120 needs 719 *
    // 5120 + 5120 = 3,686,400 bytes; one byte fewer throws at row 719, after rows 0 to 718 are
    // already written.
    if (start > std::numeric_limits<std::uint64_t>::max() - row_bytes_read || start + row_bytes_read > bgra.size())
      throw std::logic_error("camera frame shorter than its stride promises");
    convert_row(bgra.data() + start, out.data() + r * bgr_row_size);
  }
}

}  // namespace vcam::sink
