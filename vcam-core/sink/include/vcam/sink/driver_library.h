#pragma once
// The driver library as the platform loads it: the one place where Linux and Windows differ.
// Everything above it (sink, frame slot, camera device, camera thread) is shared.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quintell/error.h"

namespace vcam::sink {

// The driver's three C exports.
using CreateCameraFn = void* (*)(std::int32_t width, std::int32_t height, float frame_rate);
using SendFrameFn = void (*)(void* camera, const std::uint8_t* frame);
using DeleteCameraFn = void (*)(void* camera);

// The platform's dynamic-library calls. Plain function pointers, so that tests can watch them.
struct LibraryCalls {
  // The loader's own error text on failure.
  quintell::Result<void*> (*load)(const std::filesystem::path& path);
  // The complete error on failure ("dlsym failed" / "GetProcAddress failed", cause attached).
  quintell::Result<void*> (*resolve)(void* library, const char* name);
  void (*unload)(void* library);
};

const LibraryCalls& system_library_calls();

// The directory of the running executable; the error is the system's message.
quintell::Result<std::filesystem::path> executable_directory();

void name_this_thread(const char* name);

#if defined(_WIN32)
inline constexpr std::string_view driver_library_name = "quintell_camera.dll";
inline constexpr std::string_view sink_log_target = "vcam_core::sink::windows";
// What the open camera is, as its open line names it.
inline constexpr std::string_view camera_kind = "DirectShow";
#else
inline constexpr std::string_view driver_library_name = "libquintell_camera.so";
inline constexpr std::string_view sink_log_target = "vcam_core::sink::linux";
// No system camera here: the camera is whatever the driver library makes of the frames.
inline constexpr std::string_view camera_kind = driver_library_name;
#endif

std::string path_text(const std::filesystem::path& path);

// "could not load <path>: <loader error>", with no cause attached.
quintell::Error dll_load_error(const std::filesystem::path& path, const quintell::Error& loader_error);

}  // namespace vcam::sink
