#pragma once
// The newest camera frame, shared by the camera sink (which stores it) and the camera thread
// (which sends it while it is fresh).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quintell/guarded.h"
#include "vcam/camera_sink.h"
#include "vcam/clock.h"

namespace vcam::sink {

inline constexpr std::size_t bgr_row_size = std::size_t(camera_width) * 3;
inline constexpr std::size_t bgr_frame_size = bgr_row_size * camera_height;

struct StoredFrame {
  // 1280x720 BGR24, rows top to bottom; empty until the first frame, then always full size.
  std::vector<std::uint8_t> frame;
  // When the frame was stored; absent at first and after a clear. Present implies full size.
  std::optional<std::chrono::steady_clock::time_point> last_frame;
};

struct FrameSlot {
  explicit FrameSlot(MonotonicClock clock = {}) : clock(std::move(clock)) {}
  // Both the store time and the camera thread's judgement of age read this clock.
  const MonotonicClock clock;
  // A holder that leaves by an exception breaks the lock; later holders stop.
  quintell::Guarded<StoredFrame> stored;
};

// Copies the first 5120 bytes of each of the 720 rows of a BGRA picture (`stride` bytes apart)
// into `out` as BGR24, dropping the fourth byte. Throws std::logic_error, before touching the
// first row that would lie past the end, when `bgra` is shorter than 719 * stride + 5120.
void convert_bgra_to_bgr(std::span<const std::uint8_t> bgra, std::uint32_t stride, std::span<std::uint8_t> out);

namespace detail {
// One row (5120 bytes in, 3840 out) without processor-specific instructions. Where the processor
// allows, convert_bgra_to_bgr uses a faster row that must give the same bytes.
void convert_row_portable(const std::uint8_t* bgra, std::uint8_t* bgr);
}  // namespace detail

}  // namespace vcam::sink
