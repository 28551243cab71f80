#pragma once
// Where the camera picture goes. Both operations are called with the sink lock held.
#include <cstdint>
#include <memory>
#include <span>

#include "quintell/error.h"
#include "quintell/guarded.h"

namespace vcam {

inline constexpr std::uint32_t camera_width = 1280;
inline constexpr std::uint32_t camera_height = 720;
inline constexpr std::uint32_t camera_stride = camera_width * 4;

class CameraSink {
 public:
  virtual ~CameraSink() = default;
  // `data`: a 1280x720 picture, rows top to bottom, bytes blue, green, red, alpha per pixel,
  // `stride` bytes from one row to the next. The sink copies what it needs before returning.
  virtual quintell::Result<void> send_frame(std::span<const std::uint8_t> data, std::uint32_t stride) = 0;
  // Forget the last frame: the camera shows its placeholder until the next send_frame.
  virtual void clear() = 0;
};

// Accepts and discards everything; stands in when the real camera output cannot be opened.
class NullCameraSink final : public CameraSink {
 public:
  quintell::Result<void> send_frame(std::span<const std::uint8_t>, std::uint32_t) override { return {}; }
  void clear() override {}
};

// The `sink` field shared by Vcam, the room-event task and the frame pump.
using SharedSink = std::shared_ptr<quintell::Guarded<std::unique_ptr<CameraSink>>>;

}  // namespace vcam
