/*
 * Builds and broadcasts the status snapshot. A snapshot holds the platform, the app version, the
 * driver state and message from AppState, and the camera's current status. emit_status builds one,
 * refreshes the tray menu from its camera part and emits "vcam-status". Every driver-state change
 * and every camera status change goes through it.
 */
#include "app/status.h"

#include "app/tray.h"

namespace quintell::desktop {

shell::Json StatusSnapshot::to_json() const {
  shell::Json json = shell::Json::object();
  json["platform"] = platform;
  json["appVersion"] = app_version;
  json["driver"] = driver_state_name(driver);
  json["driverMessage"] = driver_message ? shell::Json(*driver_message) : shell::Json(nullptr);
  // The camera status comes as JSON text and is parsed back, so it nests as an object rather than
  // as a quoted string.
  json["vcam"] = shell::Json::parse(vcam.to_json());
  return json;
}

StatusSnapshot build_status_snapshot(const shell::App& app) {
  const auto state = app.state<AppState>();
  DriverInfo driver = state->driver();
  return StatusSnapshot{
      .platform = std::string(platform_name),
      .app_version = app.package_version().to_string(),
      .driver = driver.state,
      .driver_message = std::move(driver.message),
      .vcam = state->vcam.current_status(),
  };
}

void set_driver_state(const shell::App& app, DriverState state, std::optional<std::string> message) {
  app.state<AppState>()->set_driver(DriverInfo{state, std::move(message)});
  emit_status(app);
}

void check_driver(const shell::App& app) {
  if (app.state<AppState>()->camera_registered())
    set_driver_state(app, DriverState::ready, std::nullopt);
  else
    set_driver_state(app, DriverState::failed, std::string(driver_not_registered));
}

void emit_status(const shell::App& app) {
  StatusSnapshot snapshot = build_status_snapshot(app);
  refresh_tray_menu(app, snapshot.vcam);
  (void)app.emit("vcam-status", snapshot.to_json());
}

Task<void> forward_status(shell::App app, vcam::StatusReceiver statuses) {
  for (;;) {
    // A false result means the status channel closed, which ends the task.
    const bool open = co_await statuses.changed();
    if (!open) co_return;
    // The snapshot reads current_status rather than the change itself, so after several quick
    // changes the last event sent carries the final state.
    emit_status(app);
  }
}

}  // namespace quintell::desktop
