#pragma once
// The tray icon "main": a menu rebuilt whole from the page's last report and the camera status,
// whose session actions go back to the page as "tray-command".
#include <optional>
#include <string>

#include "app/session_state.h"
#include "shell/app.h"
#include "vcam/status.h"

namespace quintell::desktop {

// What the tray asks the page to do. `persona_id` is used by `persona` only; none there means
// the user's original face.
struct TrayCommand {
  enum class Action { start, go_live, stop, persona };
  Action action = Action::start;
  std::optional<std::string> persona_id;

  // {"action":"start"}, or {"action":"persona","personaId":"p1"} / null.
  shell::Json to_json() const;
};

// The signed-out menu without a report, the signed-in one with it. Only builds.
Result<shell::Menu> build_tray_menu(const shell::App& app, const std::optional<SessionState>& report,
                                    const vcam::VcamStatus& status);

// Makes the tray with the signed-out menu; setup treats an error as fatal.
Result<shell::Tray> create_tray(const shell::App& app, const vcam::VcamStatus& status);

// Any thread. Rebuilds the menu from the current report and `status`; does nothing when the
// tray does not exist yet. A failed build is logged and the previous menu stays.
void refresh_tray_menu(const shell::App& app, const vcam::VcamStatus& status);

void on_tray_menu_event(const shell::App& app, const std::string& item_id);

// Shows, unminimizes and focuses the window "main"; each failure is ignored.
void show_main_window(const shell::App& app);

}  // namespace quintell::desktop
