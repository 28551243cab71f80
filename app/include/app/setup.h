#pragma once
// The setup step, run once on the main thread when the event loop starts.
#include "app/update_task.h"
#include "shell/app.h"

namespace quintell::desktop {

// The main window's web view announces itself as this browser.
inline constexpr std::string_view main_window_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
    "Safari/537.36 Edg/138.0.0.0";

// Opens the main window on the web address, starts the status forwarder, creates the tray,
// records the driver state and starts the update task. An error stops the program.
Result<void> setup_app(const shell::App& app, UpdateTaskHooks update_hooks = {});

}  // namespace quintell::desktop
