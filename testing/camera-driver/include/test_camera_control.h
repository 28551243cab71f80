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

// How the newest camera still alive was created and from which threads it was called; thread
// ids are the system's (gettid, GetCurrentThreadId).
struct ScTestCalls {
  std::int32_t width;
  std::int32_t height;
  float frame_rate;
  unsigned long create_thread;
  unsigned long send_thread;  // of its first scSendFrame; 0 before that
  long sends_from_other_threads;
};
// Fills `out`; returns 0 when there is no such camera.
using ScTestCallsFn = int (*)(ScTestCalls* out);
}
