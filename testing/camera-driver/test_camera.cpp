// A stand-in for the virtual-camera driver library, for tests and demos: it takes frames at the
// pace of the frame rate the camera was created with, remembers the last one and counts calls.
// With QUINTELL_TEST_CAMERA_PNG naming a file, it also writes the picture it shows there once a
// second, so a person can watch what the camera would show.
#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "test_camera_control.h"

// Paths are UTF-8 on every platform.
#define STBIW_WINDOWS_UTF8
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#if defined(_WIN32)
#define SC_EXPORT extern "C" __declspec(dllexport)
#else
#define SC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Camera {
  int width;
  int height;
  Clock::duration period;
  Clock::time_point next_turn;
  std::string watch_path;
  Clock::time_point next_watch_write;
  std::vector<std::uint8_t> last_frame;  // guarded by last_mutex; empty until the first send
  ScTestCalls calls;                     // guarded by last_mutex
};

unsigned long this_thread_id() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<unsigned long>(gettid());
#endif
}

// Only trivially destructible state at namespace scope: the camera thread is never joined and
// may still call in while the process runs its exit handlers.
constinit std::atomic<long> create_calls{0};
constinit std::atomic<long> send_calls{0};
constinit std::atomic<long> delete_calls{0};
constinit std::atomic<bool> refuse_camera{false};
#if defined(_WIN32)
// mingw-w64's std::mutex has no constant initializer; a slim reader/writer lock has one.
struct StaticMutex {
  SRWLOCK srw = SRWLOCK_INIT;
  void lock() { AcquireSRWLockExclusive(&srw); }
  void unlock() { ReleaseSRWLockExclusive(&srw); }
};
#else
using StaticMutex = std::mutex;
#endif
constinit StaticMutex last_mutex;
constinit Camera* newest_camera = nullptr;  // guarded by last_mutex
static_assert(std::is_trivially_destructible_v<StaticMutex>);

bool write_png(const std::string& path, const std::vector<std::uint8_t>& bgr, int width, int height) {
  std::vector<std::uint8_t> rgb(bgr.size());
  for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
    rgb[i] = bgr[i + 2];
    rgb[i + 1] = bgr[i + 1];
    rgb[i + 2] = bgr[i];
  }
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

#if !defined(QUINTELL_TEST_CAMERA_WITHOUT_SEND)
// Written beside the target and renamed over it, so a viewer never reads half a file.
void write_watch_file(const Camera& camera, const std::vector<std::uint8_t>& bgr) {
  std::string partial = camera.watch_path + ".partial";
  if (!write_png(partial, bgr, camera.width, camera.height)) return;
  std::error_code ignored;
  std::filesystem::rename(partial, camera.watch_path, ignored);
}
#endif

}  // namespace

SC_EXPORT void* scCreateCamera(std::int32_t width, std::int32_t height, float frame_rate) {
  ++create_calls;
  if (refuse_camera || width <= 0 || height <= 0 || !(frame_rate > 0)) return nullptr;
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frame_rate));
  const char* watch = std::getenv("QUINTELL_TEST_CAMERA_PNG");
  auto* camera = new Camera{width, height, period, Clock::now(), watch ? watch : "", Clock::now(), {},
                            ScTestCalls{width, height, frame_rate, this_thread_id(), 0, 0}};
  std::lock_guard lock(last_mutex);
  newest_camera = camera;
  return camera;
}

#if !defined(QUINTELL_TEST_CAMERA_WITHOUT_SEND)
SC_EXPORT void scSendFrame(void* handle, const std::uint8_t* frame) {
  auto* camera = static_cast<Camera*>(handle);
  std::size_t size = std::size_t(camera->width) * std::size_t(camera->height) * 3;
  {
    std::lock_guard lock(last_mutex);
    camera->last_frame.assign(frame, frame + size);
    ++send_calls;
    const unsigned long thread = this_thread_id();
    if (camera->calls.send_thread == 0) camera->calls.send_thread = thread;
    if (thread != camera->calls.send_thread) ++camera->calls.sends_from_other_threads;
  }
  auto now = Clock::now();
  if (!camera->watch_path.empty() && now >= camera->next_watch_write) {
    write_watch_file(*camera, std::vector<std::uint8_t>(frame, frame + size));
    camera->next_watch_write = now + std::chrono::seconds(1);
  }
  // A late caller is not owed a burst of catch-up frames.
  camera->next_turn = std::max(camera->next_turn + camera->period, now);
  std::this_thread::sleep_until(camera->next_turn);
}
#endif

SC_EXPORT void scDeleteCamera(void* handle) {
  ++delete_calls;
  auto* camera = static_cast<Camera*>(handle);
  {
    std::lock_guard lock(last_mutex);
    if (newest_camera == camera) newest_camera = nullptr;
  }
  delete camera;
}

SC_EXPORT long scTestCallCount(const char* export_name) {
  std::string_view name = export_name ? export_name : "";
  if (name == "scCreateCamera") return create_calls;
  if (name == "scSendFrame") return send_calls;
  if (name == "scDeleteCamera") return delete_calls;
  return -1;
}

SC_EXPORT void scTestRefuseCamera(int refuse) { refuse_camera = refuse != 0; }

SC_EXPORT long scTestLastFrame(std::uint8_t* out, std::size_t size) {
  std::lock_guard lock(last_mutex);
  if (!newest_camera || newest_camera->last_frame.empty() || size != newest_camera->last_frame.size()) return 0;
  std::memcpy(out, newest_camera->last_frame.data(), size);
  return send_calls;
}

SC_EXPORT int scTestSavePng(const char* path) {
  std::lock_guard lock(last_mutex);
  if (!newest_camera || newest_camera->last_frame.empty()) return 1;
  return write_png(path, newest_camera->last_frame, newest_camera->width, newest_camera->height) ? 0 : 1;
}

SC_EXPORT int scTestCalls(ScTestCalls* out) {
  std::lock_guard lock(last_mutex);
  if (!newest_camera) return 0;
  *out = newest_camera->calls;
  return 1;
}
