#pragma once
// The default window icon: the application's icon decoded to RGBA at start-up.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quintell/error.h"

namespace quintell::config {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  bool operator==(const RgbaImage&) const = default;
};

// The executable's own icon: on Windows icon resource 32512 at the system's large-icon size;
// elsewhere the 128×128 icon compiled into the program.
Result<RgbaImage> load_app_icon();

// The size at which the Windows icon is loaded: a metric of 0 or below becomes 32.
struct IconSize {
  int width;
  int height;
  bool operator==(const IconSize&) const = default;
};
IconSize icon_size_from_metrics(int width, int height);

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace quintell::config
