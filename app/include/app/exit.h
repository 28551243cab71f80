#pragma once
// Closing the main window hides it; quitting during a session asks first (unless a signal asks);
// once an exit goes ahead the room is left on the main thread, within a bound, before the
// process ends.
#include <atomic>
#include <chrono>
#include <string_view>

#include "shell/app.h"

namespace quintell::desktop {

// Set when the user answers "Quit"; never set back. While true no exit request is held back.
extern std::atomic<bool> QUIT_CONFIRMED;

// How long the main thread waits for the room to be left before the process ends anyway: a
// room server that never answers must not keep the application from quitting. The room
// client's own close gives up after 5 s as well; this bound also covers a leave that first
// waits for a join still in progress.
inline constexpr std::chrono::seconds exit_leave_bound{5};

// The close notice's way back: the tray icon, or without a tray host the minimised window,
// whose Ctrl+Q is then the only way to quit.
inline constexpr std::string_view way_back_tray = "Use the Pelmora icon in the system tray to open it again or to quit.";
inline constexpr std::string_view way_back_window_list =
    "Use the Pelmora icon in the window list to open it again, and Ctrl+Q in its window to quit.";

void on_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event);

// Shows the close notice unless the marker "closed-once" says it was shown; `way_back` is its
// last line.
void show_close_notice_once(const shell::App& app, std::string_view way_back = way_back_tray);

// An exit request from a termination signal is never held back: nobody may be there to answer.
void on_run_event(const shell::App& app, shell::RunEvent& event);

// Brings the window forward and asks the quit question without waiting for the answer.
void confirm_quit(const shell::App& app);

// On the dialog's own thread: true when the user chose "Quit".
void on_quit_dialog_answer(const shell::App& app, bool quit);

// Leaves the room from the main thread, waiting at most `bound`; false when it ran out.
bool leave_room_for_exit(const shell::App& app, std::chrono::milliseconds bound = exit_leave_bound);

}  // namespace quintell::desktop
