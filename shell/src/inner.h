#pragma once
// What one application shares between its handles.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

#include "shell/app.h"
#include "shell/backend.h"

namespace quintell::shell {

// What the builder collected.
struct AppSettings {
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::optional<Error> error;  // the first refused registration
  std::optional<SecondInstanceHook> single_instance;
  CommandHandler invoke_handler;
  WindowEventHook on_window_event;
  SetupHook setup;
};

struct Builder::Settings : AppSettings {
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>();
};

struct App::Inner {
  config::Context context;
  AppSettings settings;
  std::shared_ptr<Backend> backend;
  std::unique_ptr<Runtime> runtime;
  RunEventHook on_run_event;     // set when the loop starts; main thread only
  bool exiting = false;          // an exit went ahead; main thread only

  Inner(config::Context context, AppSettings settings, std::shared_ptr<Backend> backend,
        std::unique_ptr<Runtime> runtime)
      : context(std::move(context)), settings(std::move(settings)), backend(std::move(backend)),
        runtime(std::move(runtime)) {}
  ~Inner();
};

struct AppAccess {
  static const std::shared_ptr<App::Inner>& inner(const App& app) { return app.inner_; }
};

std::shared_ptr<Invocation::State> make_invocation_state(std::string command, Json args, std::string window,
                                                         std::function<void(bool ok, std::string text)> answer);

// Main thread: one page call, judged and dispatched; answered exactly once.
void dispatch_page_call(const std::shared_ptr<App::Inner>& inner, PageCall call);

// Main thread: an exit request with `code` reaches the run-event hook.
void handle_exit_request(const std::shared_ptr<App::Inner>& inner, int code, bool from_signal = false);

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

}  // namespace quintell::shell
