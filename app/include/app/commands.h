#pragma once
// The page's six commands: `vcam_start` and `vcam_stop` answer from a task on the runtime,
// `vcam_status`, `vcam_install`, `tray_update` and `dev_log` at once on the main thread.
#include "app/session_state.h"
#include "shell/app.h"

namespace quintell::desktop {

// The shell's command handler. Names are compared byte for byte; false for any other name.
bool dispatch_command(const shell::App& app, shell::Invocation call);

// The body of `tray_update` once its argument was read: store the report, rebuild the menu.
void tray_update(const shell::App& app, SessionState report);

// True when the page's last report has the status "idle", "live" or "backstage".
bool session_running(const shell::App& app);

}  // namespace quintell::desktop
