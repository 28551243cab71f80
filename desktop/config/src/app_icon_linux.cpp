#include "desktop_config/window_icon.h"

namespace quintell::config {

// Generated from desktop/icons/128x128.png when the program is built.
std::span<const std::uint8_t> app_icon_png();

Result<RgbaImage> load_app_icon() { return decode_png_rgba(app_icon_png()); }

}  // namespace quintell::config
