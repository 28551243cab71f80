/*
 * Routes each page command by name to its handler, which answers with a status snapshot, null or
 * an error text. vcam_start and vcam_stop are spawned as tasks that take the app and the moved
 * invocation, because they await the camera; the others answer before dispatch returns. The
 * TrayModel that tray_update fills is what session_running reads.
 */
#include "app/commands.h"

#include "app/app_state.h"
#include "app/status.h"
#include "app/tray.h"
#include "desktop_config/context.h"

namespace quintell::desktop {

namespace {

// Built fresh on each call, so it shows the camera and driver state after the command's own work.
shell::Json snapshot_of(const shell::App& app) { return build_status_snapshot(app).to_json(); }

// The arguments are read on the task, not on the main thread.
Task<void> vcam_start(shell::App app, shell::Invocation call) {
  auto ws_url = shell::argument<std::string>(call, "wsUrl");
  // A missing or wrongly typed argument rejects the call with the reader's text before the camera
  // is touched.
  if (!ws_url) {
    call.reject(ws_url.error().text());
    co_return;
  }
  auto token = shell::argument<std::string>(call, "token");
  if (!token) {
    call.reject(token.error().text());
    co_return;
  }
  auto state = app.state<AppState>();
  auto started = co_await state->vcam.start(std::move(*ws_url), std::move(*token));
  if (!started) {
    call.reject(started.error().text());
    co_return;
  }
  call.resolve(snapshot_of(app));
}

Task<void> vcam_stop(shell::App app, shell::Invocation call) {
  auto state = app.state<AppState>();
  co_await state->vcam.leave_room();
  call.resolve(snapshot_of(app));
}

void vcam_install(const shell::App& app, const shell::Invocation& call) {
  // A driver already known as failed sends the user to the download page, ignoring the opener's
  // failure; any other state reruns the registration check, which stores and emits the new driver
  // state before the snapshot below is built.
  if (app.state<AppState>()->driver().state == DriverState::failed)
    (void)app.open_url(config::download_page_url());
  else
    check_driver(app);
  call.resolve(snapshot_of(app));
}

void tray_update_command(const shell::App& app, const shell::Invocation& call) {
  auto argument = shell::argument<shell::Json>(call, "state");
  if (!argument) {
    call.reject(argument.error().text());
    return;
  }
  auto report = read_session_state(*argument);
  if (!report) {
    // JSON that is not a valid report is rejected as an invalid "state" argument carrying the
    // reader's message.
    call.reject(shell::invalid_argument(call.command(), "state", report.error().text()).text());
    return;
  }
  tray_update(app, std::move(*report));
  call.resolve(nullptr);
}

void dev_log(const shell::Invocation& call) {
  // Read so that a call without "msg" is refused, then let go unused.
  auto msg = shell::argument<std::string>(call, "msg");
  if (!msg) {
    call.reject(msg.error().text());
    return;
  }
  call.resolve(nullptr);
}

}  // namespace

bool dispatch_command(const shell::App& app, shell::Invocation call) {
  const std::string& name = call.command();
  if (name == "vcam_start") {
    app.spawn(vcam_start(app, std::move(call)));
  } else if (name == "vcam_stop") {
    app.spawn(vcam_stop(app, std::move(call)));
  } else if (name == "vcam_status") {
    call.resolve(snapshot_of(app));
  } else if (name == "vcam_install") {
    vcam_install(app, call);
  } else if (name == "tray_update") {
    tray_update_command(app, call);
  } else if (name == "dev_log") {
    dev_log(call);
  } else {
    return false;
  }
  return true;
}

void tray_update(const shell::App& app, SessionState report) {
  app.state<TrayModel>()->replace(std::move(report));
  // The report is stored first, so the rebuilt menu pairs it with the camera status of this
  // moment.
  refresh_tray_menu(app, app.state<AppState>()->vcam.current_status());
}

bool session_running(const shell::App& app) { return app.state<TrayModel>()->session_running(); }

}  // namespace quintell::desktop
