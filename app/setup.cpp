/*
 * Builds the app's startup in a fixed order. It resolves the web address, opens the main window,
 * starts forwarding camera status, creates the tray, checks the driver and starts the updater. A
 * failure in the address, the window or the tray returns that error at once, so none of the later
 * steps run.
 */
#include "app/setup.h"

#include "app/app_state.h"
#include "app/second_instance.h"
#include "app/status.h"
#include "app/tray.h"
#include "app/web_url.h"
#include "quintell/log.h"

namespace quintell::desktop {

Result<void> setup_app(const shell::App& app, UpdateTaskHooks update_hooks) {
  auto url = web_url();
  if (!url) return std::unexpected(url.error());

  auto window = app.build_window(shell::WindowSettings{
      .label = "main",
      .url = url->text,
      .title = "Pelmora",
      .width = 1360,
      .height = 860,
      .min_width = 960,
      .min_height = 640,
      .user_agent = std::string(main_window_user_agent),
      .on_new_window = [app](const std::string& address) { on_new_window_request(app, address); },
      // The tray's quit, also where no tray host shows the tray.
      .shortcuts = {{"CmdOrCtrl+Q", [app] { on_tray_menu_event(app, "quit"); }}},
  });
  if (!window) return std::unexpected(window.error());
  log::info("quintell_desktop", "loading {}", url->host_debug());

  auto state = app.state<AppState>();
  app.spawn(forward_status(app, state->vcam.subscribe_status()));

  if (auto tray = create_tray(app, state->vcam.current_status()); !tray) return std::unexpected(tray.error());

  check_driver(app);

  app.spawn(run_updater(app, std::move(update_hooks)));
  return {};
}

}  // namespace quintell::desktop
