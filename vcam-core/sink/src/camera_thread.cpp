#include "vcam/sink/camera_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "quintell/log.h"

namespace vcam::sink {

void camera_thread_turn(CameraDevice& device, std::span<const std::uint8_t> placeholder,
                        std::span<std::uint8_t> send_buffer) {
  {
    auto lock = device.slot->stored.lock();
    if (lock.broken()) throw std::logic_error("frame slot lock broken by an earlier holder");
    const StoredFrame& stored = *lock;
    bool fresh = false;
    if (stored.last_frame) {
      // A store time ahead of the clock counts as "just now".
      auto age = std::max(now(device.slot->clock) - *stored.last_frame, std::chrono::steady_clock::duration::zero());
      fresh = age < std::chrono::seconds(1);
    }
    std::span<const std::uint8_t> source = fresh ? std::span<const std::uint8_t>(stored.frame) : placeholder;
    if (source.size() != send_buffer.size()) throw std::logic_error("camera frame is not 1280x720 BGR24");
    std::memcpy(send_buffer.data(), source.data(), send_buffer.size());
  }
  // Outside the lock: the driver may take its time without holding up send_frame.
  device.send_fn(device.camera, send_buffer.data());
}

void camera_thread_loop(std::unique_ptr<CameraDevice> device, std::span<const std::uint8_t> placeholder_png) {
  const std::vector<std::uint8_t> placeholder = decode_placeholder(placeholder_png);
  std::vector<std::uint8_t> send_buffer = placeholder;
  // The driver paces the loop; nothing here sleeps or allocates.
  for (;;) camera_thread_turn(*device, placeholder, send_buffer);
}

quintell::Result<std::thread> start_camera_thread(std::unique_ptr<CameraDevice> device,
                                                  std::span<const std::uint8_t> placeholder_png) {
  auto body = [device = std::move(device), placeholder_png]() mutable {
    name_this_thread("quintell-camera");
    try {
      camera_thread_loop(std::move(device), placeholder_png);
    } catch (const std::exception& e) {
      // The device is already released. Nobody else is told: the camera simply stops.
      quintell::log::error(sink_log_target, "vcam: camera thread stopped: {}", e.what());
    }
  };
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // The thread's copy of `body`, and with it the device, is gone by now.
    return quintell::fail(e.code().message());
  }
}

}  // namespace vcam::sink
