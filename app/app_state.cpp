/*
 * Holds what every command shares: the camera handle, the driver info behind its own mutex, and
 * the registration check, which defaults to asking the camera driver module.
 */
#include "app/app_state.h"

#include "vcam/driver_sink.h"

namespace quintell::desktop {

std::string_view driver_state_name(DriverState state) {
  switch (state) {
    case DriverState::unknown: return "unknown";
    case DriverState::ready: return "ready";
    case DriverState::needs_approval: return "needs_approval";
    case DriverState::needs_reboot: return "needs_reboot";
    case DriverState::move_to_applications: return "move_to_applications";
    case DriverState::failed: return "failed";
    case DriverState::unsupported: return "unsupported";
  }
  // Reached only for a value outside the seven enumerators, such as one cast from a stray byte,
  // which then reads as "unknown".
  return "unknown";
}

AppState::AppState(vcam::Vcam camera, std::function<bool()> camera_registered)
    : vcam(std::move(camera)), camera_registered_(std::move(camera_registered)) {}

DriverInfo AppState::driver() const {
  std::lock_guard lock(driver_mutex_);
  return driver_;
}

void AppState::set_driver(DriverInfo info) {
  DriverInfo old;  // the old message is released after the lock
  std::lock_guard lock(driver_mutex_);
  old = std::exchange(driver_, std::move(info));
}

std::function<bool()> AppState::default_registration_check() {
  // The lambda calls vcam::camera_registered anew on every check, so a driver registered later is
  // seen.
  return [] { return vcam::camera_registered(); };
}

}  // namespace quintell::desktop
