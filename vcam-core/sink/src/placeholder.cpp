/*
 * Gives the compiled-in placeholder PNG and turns its decoded rows into the camera's BGR24 frame,
 * accepting a stored layout with at least three bytes a pixel.
 */
#include "vcam/sink/placeholder.h"

#include <stdexcept>
#include <string>

#include "png_as_stored.h"
#include "vcam/camera_sink.h"
#include "vcam/sink/frame_slot.h"

namespace vcam::sink {

// Generated at build time from tools/placeholder/placeholder.png.
extern const std::uint8_t placeholder_png_bytes[];
extern const std::size_t placeholder_png_size;

std::span<const std::uint8_t> embedded_placeholder_png() { return {placeholder_png_bytes, placeholder_png_size}; }

std::vector<std::uint8_t> decode_placeholder(std::span<const std::uint8_t> png_bytes) {
  const auto [width, height, row_bytes, image] = decode_png_as_stored(png_bytes);
  if (width != camera_width || height != camera_height)
    throw std::logic_error("placeholder is " + std::to_string(width) + "x" + std::to_string(height) +
                           ", not 1280x720");
  // Integer division of a row: 3840 bytes give 3, 5120 give 4, and a 1280-byte row gives 1 and is
  // rejected.
  const std::uint64_t pixel_bytes = row_bytes / camera_width;
  if (pixel_bytes < 3) throw std::logic_error("placeholder pixels have fewer than 3 bytes");

  std::vector<std::uint8_t> bgr;
  bgr.reserve(bgr_frame_size);
  const std::uint8_t* end = image.data() + camera_height * row_bytes;
  // Walks all 720 rows as one run of pixel_bytes steps, writing the first three bytes of each
  // pixel in reverse, so stored R G B becomes B G R and any fourth byte is dropped.
  for (const std::uint8_t* p = image.data(); p + pixel_bytes <= end; p += pixel_bytes) {
    bgr.push_back(p[2]);
    bgr.push_back(p[1]);
    bgr.push_back(p[0]);
  }
  return bgr;
}

}  // namespace vcam::sink
