#pragma once
// The camera output of a real machine: the virtual-camera driver library installed beside the
// executable, fed by the camera thread "quintell-camera".
#include <filesystem>
#include <memory>

#include "quintell/error.h"
#include "vcam/camera_sink.h"

namespace vcam {

// Loads the driver library from the executable's own directory, creates the camera and starts
// the camera thread. Called once at start-up; on failure the caller falls back to NullCameraSink.
quintell::Result<std::unique_ptr<CameraSink>> open_camera_sink();

// Whether the camera driver is installed. Never fails and never logs: any error means "no".
#if defined(_WIN32)
bool camera_registered();
#else
// A V4L2 device named "Pelmora Camera" under `video4linux` (the sysfs class directory).
bool camera_registered(const std::filesystem::path& video4linux = "/sys/class/video4linux");
#endif

}  // namespace vcam
