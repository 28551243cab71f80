/*
 * Replaces a zero or negative icon metric with 32, each axis on its own, so (0, 48) gives (32,
 * 48).
 */
#include "desktop_config/window_icon.h"

namespace quintell::config {

IconSize icon_size_from_metrics(int width, int height) {
  return {width > 0 ? width : 32, height > 0 ? height : 32};
}

}  // namespace quintell::config
