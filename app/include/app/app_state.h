#pragma once
// What every command and callback shares: the camera handle and the camera driver's state.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vcam/vcam.h"

namespace quintell::desktop {

enum class DriverState : std::uint8_t {
  unknown,
  ready,
  needs_approval,
  needs_reboot,
  move_to_applications,
  failed,
  unsupported,
};

// "unknown", "ready", "needs_approval", ...: the driver state's name in JSON.
std::string_view driver_state_name(DriverState state);

struct DriverInfo {
  DriverState state = DriverState::unknown;
  std::optional<std::string> message;
  bool operator==(const DriverInfo&) const = default;
};

inline constexpr std::string_view driver_not_registered = "Pelmora Camera is not registered. Reinstall Pelmora.";

class AppState {
 public:
  // `camera_registered` tells whether the camera driver is installed; tests pass their own.
  explicit AppState(vcam::Vcam vcam, std::function<bool()> camera_registered = default_registration_check());

  vcam::Vcam vcam;

  // The driver lock is held only to copy or replace, never while anything else happens.
  DriverInfo driver() const;
  void set_driver(DriverInfo info);

  bool camera_registered() const { return camera_registered_(); }

  static std::function<bool()> default_registration_check();

 private:
  mutable std::mutex driver_mutex_;
  DriverInfo driver_;
  std::function<bool()> camera_registered_;
};

}  // namespace quintell::desktop
