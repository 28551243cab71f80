#pragma once
// An application on the test backend with the real compiled-in configuration.
#include <gtest/gtest.h>

#include "desktop_config/context.h"
#include "shell/testing/test_backend.h"

namespace quintell::shell::testing {

inline config::Context test_context() {
  auto context = config::generate_context(config::compiled_assets());
  if (!context) throw std::runtime_error(context.error().text());
  return std::move(*context);
}

// Builds the application and starts its loop; stops it when the test ends.
struct RunningApp {
  std::shared_ptr<TestBackend> backend;
  std::optional<App> app;

  explicit RunningApp(Builder builder, RunEventHook on_run_event = {}, TestBackendOptions options = {})
      : backend(TestBackend::make(std::move(options))) {
    auto built = std::move(builder).build(test_context(), backend);
    if (!built) throw std::runtime_error(built.error().text());
    app = *built;
    auto started = backend->start(*app, std::move(on_run_event));
    if (!started) throw std::runtime_error(started.error().text());
  }
  ~RunningApp() { backend->stop(); }
};

inline constexpr const char* allowed_page = "http://localhost:3000/";

}  // namespace quintell::shell::testing
