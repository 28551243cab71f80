/*
 * Drives the application's life on the backend's main loop. run_loop installs the run-event hook,
 * and inside the backend's start callback it runs setup and then sends ready. After the loop
 * returns, it closes main-thread calls and releases backend objects. handle_exit_request turns an
 * exit request into an exit_requested event and then an exit event, and stops the loop unless a
 * hook prevented it.
 */
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "inner.h"

namespace quintell::shell {

void handle_exit_request(const std::shared_ptr<App::Inner>& inner, int code, bool from_signal) {
  // Once an exit has been accepted, later requests do nothing.
  if (inner->exiting) return;
  App app(inner);
  RunEvent requested{.kind = RunEvent::Kind::exit_requested, .code = code, .from_signal = from_signal};
  if (inner->on_run_event) inner->on_run_event(app, requested);
  if (requested.exit_prevented) return;

  inner->exiting = true;
  RunEvent exit{.kind = RunEvent::Kind::exit, .code = code};
  if (inner->on_run_event) inner->on_run_event(app, exit);
  // Workers waiting on the main loop are let go now: the loop runs no more of their jobs.
  inner->backend->close_main_calls();
  inner->backend->quit(code);
}

Result<int> run_loop(App app, RunEventHook on_run_event) {
  auto inner = AppAccess::inner(app);
  inner->on_run_event = std::move(on_run_event);
  std::optional<Error> setup_error;

  int code = inner->backend->run([&] {
    if (inner->settings.setup) {
      if (auto ok = inner->settings.setup(app); !ok) {
        setup_error = Error::wrap("Failed to setup app: error encountered during setup hook: ", ok.error());
        inner->exiting = true;
        inner->backend->close_main_calls();
        // A failed setup ends the loop with code 101, and no ready event is sent.
        inner->backend->quit(101);
        return;
      }
    }
    RunEvent ready{.kind = RunEvent::Kind::ready};
    if (inner->on_run_event) inner->on_run_event(app, ready);
  });

  // Runs on every path, including a quit that did not come through handle_exit_request.
  inner->backend->close_main_calls();
  // Windows and trays hold callbacks that may hold the application.
  inner->backend->release_all();
  if (setup_error) return std::unexpected(*setup_error);
  return code;
}

void run(App app, RunEventHook on_run_event) {
  auto backend = AppAccess::inner(app)->backend;
  auto code = run_loop(std::move(app), std::move(on_run_event));
  if (!code) std::fprintf(stderr, "%s\n", code.error().text().c_str());
  // A failed run ends the process with 101. std::abort follows in case end_process returns.
  backend->end_process(code.value_or(101));
  std::abort();
}

}  // namespace quintell::shell
