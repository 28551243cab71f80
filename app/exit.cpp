#include "app/exit.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/tray.h"
#include "quintell/log.h"

namespace quintell::desktop {

std::atomic<bool> QUIT_CONFIRMED{false};

namespace {

constexpr std::string_view log_target = "quintell_desktop";

Task<void> leave(vcam::Vcam camera) { co_await camera.leave_room(); }

}  // namespace

void on_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested || window.label() != "main") return;
  event.prevent_close();
  // With no tray host, a hidden window could not be found again: minimise it instead.
  if (app.tray_host_present()) {
    (void)window.hide();
    show_close_notice_once(app, way_back_tray);
  } else {
    (void)window.minimize();
    show_close_notice_once(app, way_back_window_list);
  }
}

void show_close_notice_once(const shell::App& app, std::string_view way_back) {
  auto dir = app.config_dir();
  if (!dir) return;
  const std::filesystem::path marker = *dir / "closed-once";
  std::error_code ec;
  // Any entry counts as the marker, a directory included; a failed look-up counts as absent.
  if (std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found && !ec) return;
  if (std::filesystem::create_directories(*dir, ec); !ec) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << '1';
  }
  app.show_message(
      shell::MessageDialog{
          .kind = shell::MessageDialog::Kind::info,
          .title = "Pelmora is still running",
          .message = "Pelmora is still running, so your session and Pelmora Camera keep working.\n\n" + std::string(way_back),
          // Attached to no window: the window it would belong to has just been hidden or minimised.
          .parent = std::nullopt,
      },
      [](bool) {});
}

void on_run_event(const shell::App& app, shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::exit_requested) return;
  if (!event.from_signal && session_running(app) && !QUIT_CONFIRMED.load()) {
    event.prevent_exit();
    confirm_quit(app);
    return;
  }
  leave_room_for_exit(app);
}

void confirm_quit(const shell::App& app) {
  show_main_window(app);
  app.show_message(
      shell::MessageDialog{
          .kind = shell::MessageDialog::Kind::warning,
          .title = "Quit Pelmora?",
          .message = "Your session is still running. Quitting Pelmora ends it, and Pelmora Camera goes back to the "
                     "placeholder.",
          .buttons = std::pair<std::string, std::string>{"Quit", "Cancel"},
          .parent = "main",
      },
      [app](bool quit) { on_quit_dialog_answer(app, quit); });
}

void on_quit_dialog_answer(const shell::App& app, bool quit) {
  if (!quit) return;
  // Stored before the request, so the request that follows always finds it set.
  QUIT_CONFIRMED.store(true);
  app.request_exit(0);
}

bool leave_room_for_exit(const shell::App& app, std::chrono::milliseconds bound) {
  TaskHandle leaving = app.spawn(leave(app.state<AppState>()->vcam));
  if (leaving.wait_finished(bound)) return true;
  log::warn(log_target, "vcam: leaving the room took longer than {} ms; quitting without waiting", bound.count());
  leaving.abort();
  return false;
}

}  // namespace quintell::desktop
