#pragma once
// An application on the GTK backend for the GUI tests: the real permissions, with the test
// page server's port as the allowed local development origin.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop_config/context.h"
#include "shell/app.h"
#include "gtk_backend.h"
#include "shell/backend.h"

#include <thread>

namespace quintell::shell::testing {

inline config::Context gui_context(unsigned short allowed_port) {
  auto context = config::generate_context(config::compiled_assets());
  if (!context) throw std::runtime_error(context.error().text());
  auto capability = config::main_remote_capability();
  capability.remote_urls = {fmt::format("http://localhost:{}/*", allowed_port)};
  auto access = config::resolve(capability, context->permissions.manifests);
  if (!access) throw std::runtime_error(access.error().text());
  context->permissions.access = std::move(*access);
  return std::move(*context);
}

inline std::shared_ptr<Backend> gui_backend() {
  static char name[] = "shell_gtk_tests";
  static char* args[] = {name, nullptr};
  int argc = 1;
  char** argv = args;
  auto backend = make_gtk_backend(argc, argv);
  if (!backend) throw std::runtime_error(backend.error().text());
  return *backend;
}

inline std::string url_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

using Script = std::function<void(const App&, gtk::GtkBackend&)>;

// Runs the application with the window `window` (none without a label) until `script`, on a
// thread of its own, is done; the loop's exit code.
inline int run_page(Builder builder, unsigned short allowed_port, WindowSettings window, Script script) {
  builder.setup([window](const App& app) -> Result<void> {
    if (window.label.empty()) return {};
    auto built = app.build_window(window);
    if (!built) return std::unexpected(built.error());
    return {};
  });
  auto backend = std::dynamic_pointer_cast<gtk::GtkBackend>(gui_backend());
  auto app = std::move(builder).build(gui_context(allowed_port), backend);
  if (!app) throw std::runtime_error(app.error().text());
  std::thread script_thread;
  auto code = run_loop(*app, [&](const App& app, RunEvent& event) {
    if (event.kind == RunEvent::Kind::ready)
      script_thread = std::thread([app, script, backend] {
        script(app, *backend);
        app.request_exit(0);
      });
  });
  if (script_thread.joinable()) script_thread.join();
  return code.value_or(-1);
}

}  // namespace quintell::shell::testing
