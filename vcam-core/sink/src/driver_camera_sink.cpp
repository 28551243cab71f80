/*
 * Opens the driver library from a directory, resolves its three exports, creates the camera and
 * hands it, with a new frame slot, to the camera thread; the sink keeps only its share of the slot
 * and the thread. send_frame converts each BGRA frame into the slot and stamps its time, and clear
 * drops the stamp so the thread falls back to the placeholder. Both throw std::logic_error once
 * the slot lock is broken. The destructor detaches the thread instead of joining it.
 */
#include "vcam/sink/driver_camera_sink.h"

#include <stdexcept>

#include "quintell/log.h"
#include "vcam/sink/camera_device.h"
#include "vcam/sink/camera_thread.h"

namespace vcam::sink {
namespace {

// Looks the export up through the injected calls and casts its address to the function type Fn; a
// failed lookup passes the loader's error through unchanged.
template <class Fn>
quintell::Result<Fn> resolve(const LibraryCalls& calls, const DriverLibrary& library, const char* name) {
  auto address = calls.resolve(library.handle(), name);
  if (!address) return std::unexpected(address.error());
  return reinterpret_cast<Fn>(*address);
}

void stop_on_broken(const quintell::Guarded<StoredFrame>::Lock& lock) {
  if (lock.broken()) throw std::logic_error("frame slot lock broken by an earlier holder");
}

}  // namespace

quintell::Result<std::unique_ptr<DriverCameraSink>> DriverCameraSink::open(const std::filesystem::path& directory,
                                                                           const LibraryCalls& calls,
                                                                           MonotonicClock clock) {
  const std::filesystem::path path = directory / driver_library_name;
  auto loaded = calls.load(path);
  if (!loaded) return std::unexpected(dll_load_error(path, loaded.error()));
  // From here on, leaving early unloads the library.
  DriverLibrary library(*loaded, calls.unload);

  // In this order; the first missing export ends the lookup.
  auto create_fn = resolve<CreateCameraFn>(calls, library, "scCreateCamera");
  if (!create_fn) return std::unexpected(create_fn.error());
  auto send_fn = resolve<SendFrameFn>(calls, library, "scSendFrame");
  if (!send_fn) return std::unexpected(send_fn.error());
  auto delete_fn = resolve<DeleteCameraFn>(calls, library, "scDeleteCamera");
  if (!delete_fn) return std::unexpected(delete_fn.error());

  // A null camera is reported as the camera being taken by another window; returning here destroys
  // `library`, which unloads it.
  void* camera = (*create_fn)(std::int32_t(camera_width), std::int32_t(camera_height), 30.0f);
  if (!camera) return quintell::fail("Pelmora Camera is already in use by another Pelmora window");

  auto slot = std::make_shared<FrameSlot>(std::move(clock));
  // The device now owns the library, the camera and a share of the slot, so the library outlives
  // every driver call the thread makes.
  auto device = std::make_unique<CameraDevice>(slot, *send_fn, *delete_fn, std::move(library), camera);
  auto thread = start_camera_thread(std::move(device));
  // A failed start has already released the device with the thread's body.
  if (!thread) return std::unexpected(thread.error());

  quintell::log::info(sink_log_target, "vcam: Pelmora Camera ({}) open", camera_kind);
  return std::make_unique<DriverCameraSink>(std::move(slot), std::move(*thread));
}

DriverCameraSink::DriverCameraSink(std::shared_ptr<FrameSlot> slot, std::thread thread)
    : slot_(std::move(slot)), thread_(std::move(thread)) {}

// Dropping this share first leaves the thread's share as the slot's last one; detaching means
// destruction never waits on a driver call.
DriverCameraSink::~DriverCameraSink() {
  slot_.reset();
  if (thread_.joinable()) thread_.detach();
}

quintell::Result<void> DriverCameraSink::send_frame(std::span<const std::uint8_t> data, std::uint32_t stride) {
  auto lock = slot_->stored.lock();
  stop_on_broken(lock);
  // Grows the vector to the full 2,764,800 bytes on the first frame; afterwards the size is
  // already right and nothing is reallocated.
  lock->frame.resize(bgr_frame_size);
  // A short frame throws here with the lock held, which breaks it: the slot cannot be trusted.
  convert_bgra_to_bgr(data, stride, lock->frame);
  // Stamped only after a full conversion, which keeps the rule that a present time means a
  // full-size frame.
  lock->last_frame = now(slot_->clock);
  return {};
}

void DriverCameraSink::clear() {
  auto lock = slot_->stored.lock();
  stop_on_broken(lock);
  // The pixels stay, but without a time the thread judges the frame stale and sends the
  // placeholder.
  lock->last_frame.reset();
}

}  // namespace vcam::sink
