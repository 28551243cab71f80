#pragma once
// What the page learns about the camera: the status snapshot, sent as the result of the camera
// commands and as the event "vcam-status" whenever the camera status or the driver changes.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "shell/app.h"
#include "vcam/status.h"

namespace quintell::desktop {

// "linux" in the Linux build, "windows" in the Windows one.
#if defined(_WIN32)
inline constexpr std::string_view platform_name = "windows";
#else
inline constexpr std::string_view platform_name = "linux";
#endif

struct StatusSnapshot {
  std::string platform;
  std::string app_version;
  DriverState driver = DriverState::unknown;
  std::optional<std::string> driver_message;
  vcam::VcamStatus vcam;

  // Exactly "platform", "appVersion", "driver", "driverMessage" (null when none), "vcam".
  shell::Json to_json() const;
};

// The driver fields come from one holding of the driver lock; the camera status is read after.
StatusSnapshot build_status_snapshot(const shell::App& app);

// Stores the driver state, then emits the status, also when nothing changed.
void set_driver_state(const shell::App& app, DriverState state, std::optional<std::string> message);

// Asks whether the camera driver is registered and stores "ready" or "failed" with
// `driver_not_registered` through `set_driver_state`.
void check_driver(const shell::App& app);

// Builds a snapshot, refreshes the tray menu with its camera status and sends "vcam-status" to
// every target. A failed send is dropped.
void emit_status(const shell::App& app);

// Turns every camera status change into one `emit_status`; changes that come faster than it
// runs are seen as one. Sends nothing when it starts; ends when the status channel closes.
Task<void> forward_status(shell::App app, vcam::StatusReceiver statuses);

}  // namespace quintell::desktop
