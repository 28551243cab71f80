#include "vcam/frame_converter.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vcam {
namespace {

constexpr std::uint8_t opaque_black[4] = {0x00, 0x00, 0x00, 0xFF};

void paint_black(std::vector<std::uint8_t>& canvas) {
  for (std::size_t i = 0; i + 4 <= canvas.size(); i += 4) std::memcpy(canvas.data() + i, opaque_black, 4);
}

void require(bool holds, const char* what) {
  if (!holds) throw std::logic_error(std::string("frame converter: ") + what);
}

}  // namespace

SourceFault check_source(const webrtc::I420BufferInterface* source) {
  if (!source || !source->DataY() || !source->DataU() || !source->DataV()) return SourceFault::no_picture;
  const int w = source->width();
  const int h = source->height();
  if (w <= 0 || h <= 0) return SourceFault::empty;
  const int chroma_w = (w + 1) / 2;
  if (source->StrideY() < w || source->StrideU() < chroma_w || source->StrideV() < chroma_w)
    return SourceFault::short_stride;
  return SourceFault::none;
}

LetterboxLayout fit_letterbox(std::uint32_t width, std::uint32_t height, std::uint32_t source_width,
                              std::uint32_t source_height) {
  LetterboxLayout layout{width, height, 0, 0};
  if (source_width != 0 && source_height != 0) {
    const std::uint64_t wide = std::uint64_t{height} * source_width;
    const std::uint64_t tall = std::uint64_t{width} * source_height;
    if (wide > tall) {
      layout.scaled_width = width;
      layout.scaled_height = static_cast<std::uint32_t>(std::uint64_t{width} * source_height / source_width);
    } else {
      layout.scaled_height = height;
      layout.scaled_width = static_cast<std::uint32_t>(std::uint64_t{height} * source_width / source_height);
    }
    // Never below 2 pixels, and even on both sides, so that chroma stays whole.
    layout.scaled_width = std::max(layout.scaled_width, 2u) & ~1u;
    layout.scaled_height = std::max(layout.scaled_height, 2u) & ~1u;
  }
  layout.x_offset = (width - layout.scaled_width) / 2;
  layout.y_offset = (height - layout.scaled_height) / 2;
  return layout;
}

FrameConverter::FrameConverter(std::uint32_t width, std::uint32_t height)
    : canvas_(std::size_t{width * height * 4}), width_(width), height_(height) {
  paint_black(canvas_);
}

std::expected<std::span<const std::uint8_t>, SourceFault> FrameConverter::convert(
    rtc::scoped_refptr<webrtc::I420BufferInterface> frame) {
  // libwebrtc's scaler stops the process on an empty picture and reads a short-strided one past
  // its planes: nothing of such a frame may reach it, nor change the canvas.
  if (const auto fault = check_source(frame.get()); fault != SourceFault::none) return std::unexpected(fault);
  const auto source_width = static_cast<std::uint32_t>(frame->width());
  const auto source_height = static_cast<std::uint32_t>(frame->height());
  const LetterboxLayout next = fit_letterbox(width_, height_, source_width, source_height);

  if (layout_ != next) {
    paint_black(canvas_);
    layout_ = next;
  }

  rtc::scoped_refptr<webrtc::I420BufferInterface> picture = frame;
  if (source_width != next.scaled_width || source_height != next.scaled_height) {
    if (!scaled_ || static_cast<std::uint32_t>(scaled_->width()) != next.scaled_width ||
        static_cast<std::uint32_t>(scaled_->height()) != next.scaled_height)
      scaled_ = webrtc::I420Buffer::Create(static_cast<int>(next.scaled_width), static_cast<int>(next.scaled_height));
    // libwebrtc's own scaling of a whole frame (libyuv's box filter), into the kept buffer.
    scaled_->ScaleFrom(*frame);
    picture = scaled_;
  }

  require(static_cast<std::uint32_t>(picture->width()) == next.scaled_width &&
              static_cast<std::uint32_t>(picture->height()) == next.scaled_height,
          "scaled picture of the wrong size");

  // The colours are converted straight into the picture area of the canvas, whose rows are
  // `width` * 4 bytes apart: a separate buffer and a copy of every row would cost a third
  // of the work for a picture of the canvas size.
  const std::uint64_t canvas_stride = std::uint64_t{width_} * 4;
  const std::uint64_t first = std::uint64_t{next.y_offset} * canvas_stride + std::uint64_t{next.x_offset} * 4;
  const std::uint64_t last_row_end = first + (std::uint64_t{next.scaled_height} - 1) * canvas_stride +
                                     std::uint64_t{next.scaled_width} * 4;
  require(next.scaled_height > 0 && next.x_offset + std::uint64_t{next.scaled_width} <= width_ &&
              last_row_end <= canvas_.size(),
          "picture outside the canvas");
  const int result = libyuv::I420ToARGB(picture->DataY(), picture->StrideY(), picture->DataU(), picture->StrideU(),
                                        picture->DataV(), picture->StrideV(), canvas_.data() + first,
                                        static_cast<int>(canvas_stride), static_cast<int>(next.scaled_width),
                                        static_cast<int>(next.scaled_height));
  require(result == 0, "I420ToARGB failed");

  picture = nullptr;
  frame = nullptr;
  return canvas_;
}

}  // namespace vcam
