#pragma once
// What the camera thread owns: its share of the frame slot, the driver's entry points, the
// loaded library and the camera.
#include <memory>
#include <utility>

#include "vcam/sink/driver_library.h"
#include "vcam/sink/frame_slot.h"

namespace vcam::sink {

// A loaded driver library, unloaded once: by unload() or on destruction.
class DriverLibrary {
 public:
  DriverLibrary(void* handle, void (*unload)(void*)) : handle_(handle), unload_(unload) {}
  DriverLibrary(DriverLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), unload_(other.unload_) {}
  DriverLibrary& operator=(DriverLibrary&&) = delete;
  ~DriverLibrary() { unload(); }

  void* handle() const { return handle_; }
  void unload() {
    if (handle_) unload_(std::exchange(handle_, nullptr));
  }

 private:
  void* handle_;
  void (*unload_)(void*);
};

struct CameraDevice {
  CameraDevice(std::shared_ptr<FrameSlot> slot, SendFrameFn send_fn, DeleteCameraFn delete_fn, DriverLibrary library,
               void* camera)
      : slot(std::move(slot)), send_fn(send_fn), delete_fn(delete_fn), library(std::move(library)), camera(camera) {}
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // The slot share goes first; no export is called once the library is unloaded.
  ~CameraDevice() {
    slot.reset();
    delete_fn(camera);
    library.unload();
  }

  std::shared_ptr<FrameSlot> slot;
  SendFrameFn send_fn;
  DeleteCameraFn delete_fn;
  DriverLibrary library;
  void* camera;  // never null
};

}  // namespace vcam::sink
