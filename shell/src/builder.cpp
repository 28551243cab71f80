/*
 * Collects hooks, managed state and a runtime in shared settings; the builder methods return the
 * builder for chaining. `build` consumes the builder: it moves everything into one App::Inner,
 * gives the backend callbacks that reach that Inner only weakly, and claims the single instance
 * before returning the App.
 */
#include <fmt/format.h>

#include "inner.h"

namespace quintell::shell {

Builder::Builder() : settings_(std::make_shared<Settings>()) {}

// Valid only before `build`, which moves the runtime out of the settings.
Executor Builder::executor() const { return settings_->runtime->executor(); }

Builder& Builder::single_instance(SecondInstanceHook hook) {
  settings_->single_instance = std::move(hook);
  return *this;
}

Builder& Builder::manage_as(std::type_index type, std::shared_ptr<void> value) {
  // The first value for a type stays. Only the first refused type is recorded, and `build` then
  // fails with that error.
  if (!settings_->state.emplace(type, std::move(value)).second && !settings_->error)
    settings_->error = Error{fmt::format("state of type {} is already managed", type.name()), {}};
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  settings_->invoke_handler = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  settings_->on_window_event = std::move(hook);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  settings_->setup = std::move(hook);
  return *this;
}

Result<App> Builder::build(config::Context context, std::shared_ptr<Backend> backend) && {
  // A refused registration fails the build before anything is attached to the backend.
  if (settings_->error) return std::unexpected(*settings_->error);
  // The runtime is taken first because moving the settings into the AppSettings of Inner keeps
  // only that base part.
  auto runtime = std::move(settings_->runtime);
  auto inner = std::make_shared<App::Inner>(std::move(context), std::move(*settings_), backend, std::move(runtime));

  // The backend holds these for the application's life: they must not keep it alive.
  std::weak_ptr<App::Inner> weak = inner;
  BackendEvents events;
  events.page_call = [weak](PageCall call) {
    if (auto inner = weak.lock()) dispatch_page_call(inner, std::move(call));
  };
  events.window_event = [weak](const std::string& label, WindowEvent& event) {
    auto inner = weak.lock();
    if (inner && inner->settings.on_window_event)
      inner->settings.on_window_event(App(inner), Window(label, inner->backend), event);
  };
  events.second_instance = [weak](std::vector<std::string> args, std::string working_dir) {
    auto inner = weak.lock();
    if (inner && inner->settings.single_instance) (*inner->settings.single_instance)(App(inner), std::move(args), std::move(working_dir));
  };
  events.termination_signal = [weak] {
    // A termination signal becomes an exit request with code 0, marked as coming from a signal.
    if (auto inner = weak.lock()) handle_exit_request(inner, 0, true);
  };
  backend->attach(std::move(events), inner->context);

  // The guard comes first: a second instance ends here, before any window or tray exists.
  if (inner->settings.single_instance) {
    // When this is not the only instance, the claim has already passed this process's arguments to
    // the running one; this process then ends with code 0.
    auto only = backend->claim_single_instance(inner->context.config.identifier);
    if (!only) return std::unexpected(only.error());
    if (!*only) {
      backend->end_process(0);
      return fail(fmt::format("another instance of {} is running", inner->context.config.identifier));
    }
  }
  return App(inner);
}

}  // namespace quintell::shell
