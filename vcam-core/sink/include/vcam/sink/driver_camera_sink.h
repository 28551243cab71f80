#pragma once
// The camera sink in front of the driver library and its camera thread: send_frame stores the
// newest frame in the frame slot, which the camera thread reads.
#include <filesystem>
#include <memory>
#include <thread>

#include "quintell/error.h"
#include "vcam/camera_sink.h"
#include "vcam/clock.h"
#include "vcam/sink/driver_library.h"
#include "vcam/sink/frame_slot.h"

namespace vcam::sink {

class DriverCameraSink final : public CameraSink {
 public:
  // Loads the driver library from `directory`, creates "Pelmora Camera" at 1280x720, 30 frames
  // a second, and starts the camera thread. Nothing stays loaded when it fails.
  static quintell::Result<std::unique_ptr<DriverCameraSink>> open(const std::filesystem::path& directory,
                                                                  const LibraryCalls& calls = system_library_calls(),
                                                                  MonotonicClock clock = {});

  DriverCameraSink(std::shared_ptr<FrameSlot> slot, std::thread thread);
  // Lets go of the slot and detaches the camera thread, which runs on with its device.
  ~DriverCameraSink() override;

  // Stores the picture as BGR24; always succeeds. A frame shorter than 719 * stride + 5120
  // bytes, or a broken slot lock, is a broken invariant: it throws std::logic_error.
  quintell::Result<void> send_frame(std::span<const std::uint8_t> data, std::uint32_t stride) override;
  void clear() override;

  const std::shared_ptr<FrameSlot>& slot() const { return slot_; }

 private:
  std::shared_ptr<FrameSlot> slot_;
  std::thread thread_;
};

#if defined(_WIN32)
using WindowsCameraSink = DriverCameraSink;
#else
using LinuxCameraSink = DriverCameraSink;
#endif

}  // namespace vcam::sink
