// Windows: the default window icon from the executable's icon resource 32512.
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop_config/window_icon.h"
#include "quintell/windows_message.h"

namespace quintell::config {
namespace {

// Builds the system message followed by "(os error <code>)".
std::string system_error(DWORD code) { return windows_message(code) + " (os error " + std::to_string(code) + ")"; }

// The deleters release the icon and its bitmaps on every return path, including the failures after
// GetIconInfo.
struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// Reads a bitmap as 32-bit top-down BGRA rows.
bool read_bitmap(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for top-down rows, matching RgbaImage's row order.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // The buffer is width*height*4 zeroed bytes. The read succeeds only if every row was copied.
  out.assign(static_cast<std::size_t>(width) * height * 4, 0);
  HDC screen = GetDC(nullptr);
  int rows = GetDIBits(screen, bitmap, 0, height, out.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return rows == height;
}

}  // namespace

Result<RgbaImage> load_app_icon() {
  // The size comes from the system's large-icon metrics, with 32 replacing any value of 0 or
  // below.
  auto [width, height] = icon_size_from_metrics(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
  UniqueIcon icon(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  if (!icon) return fail(system_error(GetLastError()));

  ICONINFO parts{};
  if (!GetIconInfo(icon.get(), &parts)) return fail(system_error(GetLastError()));
  // GetIconInfo returns bitmaps that the caller must delete, so they are wrapped at once.
  UniqueBitmap colour(parts.hbmColor), mask(parts.hbmMask);
  if (!colour) return fail("the icon has no colour image");

  std::vector<std::uint8_t> bgra, mask_bits;
  if (!read_bitmap(colour.get(), width, height, bgra)) return fail("could not read the icon's colour image");
  bool has_alpha = false;
  // Any nonzero alpha byte means the colour image carries its own alpha.
  for (std::size_t i = 3; i < bgra.size(); i += 4) has_alpha |= bgra[i] != 0;
  // An icon without an alpha channel takes its transparency from the mask (set bits are transparent).
  if (!has_alpha && !read_bitmap(mask.get(), width, height, mask_bits))
    return fail("could not read the icon's mask");

  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(bgra)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    // Swapping bytes 0 and 2 of each pixel turns BGRA into RGBA.
    std::swap(image.rgba[i], image.rgba[i + 2]);
    // The mask is read in the same 32-bit layout, so mask_bits[i] is the pixel's first byte, and a
    // nonzero value makes the pixel transparent.
    if (!has_alpha) image.rgba[i + 3] = mask_bits[i] ? 0 : 255;
  }
  return image;
}

}  // namespace quintell::config
