#pragma once
// The camera thread "quintell-camera": the only caller of the driver's scSendFrame.
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "quintell/error.h"
#include "vcam/sink/camera_device.h"
#include "vcam/sink/placeholder.h"

namespace vcam::sink {

// Hands the driver the fresh frame or the placeholder, turn after turn, at the pace the driver
// sets. Leaves only by throwing on a broken invariant (a broken slot lock, a placeholder that
// does not decode), which releases the device on the way out.
[[noreturn]] void camera_thread_loop(std::unique_ptr<CameraDevice> device,
                                     std::span<const std::uint8_t> placeholder_png = embedded_placeholder_png());

// One turn: picks and copies the source under the slot lock, then calls the driver outside it.
void camera_thread_turn(CameraDevice& device, std::span<const std::uint8_t> placeholder,
                        std::span<std::uint8_t> send_buffer);

// Starts the thread on `device`. If it cannot start, the device has been released and the
// error is the system's message.
quintell::Result<std::thread> start_camera_thread(
    std::unique_ptr<CameraDevice> device, std::span<const std::uint8_t> placeholder_png = embedded_placeholder_png());

}  // namespace vcam::sink
