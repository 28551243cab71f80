#pragma once
// The test camera driver's control exports, besides the three the product calls. Tests reach
// them by loading the same library file: the loader hands every caller the one loaded copy.
#include <cstddef>
#include <cstdint>

extern "C" {
// Calls of "scCreateCamera", "scSendFrame" or "scDeleteCamera" since the library was loaded.
using ScTestCallCountFn = long (*)(const char* export_name);
// While non-zero, scCreateCamera returns null, as a driver whose camera is taken would.
using ScTestRefuseCameraFn = void (*)(int refuse);
// Copies the last frame that the newest camera still alive received (BGR24, rows top to bottom)
// into `out`; returns the number of sends so far, or 0 (nothing copied) when there is no such
// frame or `size` is wrong.
using ScTestLastFrameFn = long (*)(std::uint8_t* out, std::size_t size);
// Writes that same frame as an RGB PNG; 0 on success.
using ScTestSavePngFn = int (*)(const char* path);
}
