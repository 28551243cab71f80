#pragma once
// SIGTERM, SIGINT and SIGHUP as events of the GLib main loop: the session ending, `kill` and
// Ctrl+C in a terminal reach the application's exit path instead of ending the process where
// it stands. Nothing of the program runs in a signal handler.
#include <glib-unix.h>

#include <array>
#include <csignal>
#include <functional>

namespace quintell::shell::gtk {

class TerminationSignals {
 public:
  // `on_first` runs on the thread of the default main context for the first of these signals.
  // From then on the signals have their default action again: a second one ends the process.
  explicit TerminationSignals(std::function<void()> on_first);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  static constexpr std::array<int, 3> signals{SIGTERM, SIGINT, SIGHUP};

 private:
  struct Watch {
    TerminationSignals* owner = nullptr;
    int signal = 0;
    guint source = 0;
  };
  static gboolean on_signal(gpointer watch);
  void stop_watching();

  std::function<void()> on_first_;
  std::array<Watch, signals.size()> watches_{};
};

}  // namespace quintell::shell::gtk
