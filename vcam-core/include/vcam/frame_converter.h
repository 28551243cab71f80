#pragma once
// Fits a decoded frame of any size into the fixed camera picture: scaled whole, centred,
// black bars where the shapes differ, 4 bytes a pixel (blue, green, red, alpha).
#include <api/scoped_refptr.h>
#include <api/video/i420_buffer.h>
#include <api/video/video_frame_buffer.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vcam {

// Where the scaled source sits on the canvas. Both scaled sizes are even and at least 2,
// except for the whole-canvas layout of an empty source.
struct LetterboxLayout {
  std::uint32_t scaled_width = 0;
  std::uint32_t scaled_height = 0;
  std::uint32_t x_offset = 0;
  std::uint32_t y_offset = 0;
  bool operator==(const LetterboxLayout&) const = default;
};

// Why a decoded picture cannot go to the converter. Checked on the source, before any
// scaling, which would read the planes as the strides say. A picture without its planes counts
// as no picture; how long a plane is the interface does not tell, so the strides are what can
// be checked against the rows.
enum class SourceFault { none, no_picture, empty, short_stride };
SourceFault check_source(const webrtc::I420BufferInterface* source);

LetterboxLayout fit_letterbox(std::uint32_t width, std::uint32_t height, std::uint32_t source_width,
                              std::uint32_t source_height);

class FrameConverter {
 public:
  // The canvas starts opaque black.
  FrameConverter(std::uint32_t width, std::uint32_t height);

  // Consumes the frame and returns the whole canvas, valid until the next convert. The canvas
  // is repainted black only when the layout changes; otherwise the bars are left as they are.
  // A frame that fails check_source is refused before any work, the canvas untouched. Throws
  // std::logic_error on a broken invariant (a scaled picture that does not fit the canvas).
  std::expected<std::span<const std::uint8_t>, SourceFault> convert(
      rtc::scoped_refptr<webrtc::I420BufferInterface> frame);

  const std::optional<LetterboxLayout>& layout() const { return layout_; }
  std::span<const std::uint8_t> canvas() const { return canvas_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::vector<std::uint8_t> canvas_;
  // The scaled picture, kept while the layout keeps its size, so that a steady source is scaled
  // without a new buffer per frame.
  rtc::scoped_refptr<webrtc::I420Buffer> scaled_;
  std::optional<LetterboxLayout> layout_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace vcam
