#pragma once
// The application on the shell's test backend: the real commands, callbacks and setup, a
// camera on a scripted room, a recording camera sink and an update task on a scripted clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/exit.h"
#include "app/second_instance.h"
#include "app/setup.h"
#include "app/update_task.h"
#include "desktop_config/context.h"
#include "quintell/log.h"
#include "quintell/queue.h"
#include "quintell/runtime.h"
#include "quintell/testing/eventually.h"
#include "shell/testing/test_backend.h"
#include "vcam/testing/recording_sink.h"
#include "vcam/testing/scripted_room.h"

namespace quintell::desktop::testing {

using namespace std::chrono_literals;
using quintell::testing::eventually;
using shell::Json;
using shell::testing::PageAnswer;
using shell::testing::TestBackend;

inline constexpr const char* page = "http://localhost:3000/";

// The update task's sleeps: each records what it was asked for and waits until the test lets
// it end, so a test steps through rounds without waiting for real time. The task outlives the
// test (the shell lets its tasks run on until the process ends), so its state is shared and a
// sleep that is never let end waits for good.
class ScriptedSleep {
 public:
  std::function<Task<void>(std::chrono::seconds)> function() const {
    return [state = state_](std::chrono::seconds duration) { return sleep(state, duration); };
  }
  void allow(int count = 1) const {
    for (int i = 0; i < count; ++i) state_->permits.first.send(0);
  }
  std::vector<std::chrono::seconds> asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // Waits until `count` sleeps have begun.
  bool wait_asked(std::size_t count) const {
    return eventually([&] { return asked().size() >= count; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::chrono::seconds> asked;
    std::pair<QueueSender<int>, QueueReceiver<int>> permits = make_queue<int>();
  };

  static Task<void> sleep(std::shared_ptr<State> state, std::chrono::seconds duration) {
    {
      std::lock_guard lock(state->mutex);
      state->asked.push_back(duration);
    }
    auto permit = co_await state->permits.second.next();
    (void)permit;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct AppOptions {
  shell::testing::TestBackendOptions backend{};
  bool camera_registered = false;
  // Changes to the compiled-in configuration (for example the update endpoint).
  std::function<void(config::Context&)> adjust_context{};
  // Replaces the update task's manifest check; none: the updater component's own.
  std::function<Task<Result<std::optional<updater::UpdateOffer>>>(updater::UpdaterConfig)> find{};
  std::function<Task<Result<void>>(shell::App, updater::UpdateOffer)> install{};
};

class DesktopApp {
 public:
  explicit DesktopApp(AppOptions options = {}) {
    registered_->store(options.camera_registered);
    state = std::make_shared<AppState>(
        vcam::Vcam(std::make_unique<vcam::testing::RecordingSink>(sink), rooms, camera_runtime_.executor()),
        [registered = registered_] { return registered->load(); });

    UpdateTaskHooks hooks;
    hooks.sleep = sleeps.function();
    if (options.find) hooks.find = options.find;
    if (options.install) hooks.install = options.install;

    shell::Builder builder;
    builder.single_instance(on_second_instance)
        .manage(state)
        .manage(model)
        .invoke_handler(dispatch_command)
        .on_window_event(on_window_event)
        .setup([hooks](const shell::App& app) { return setup_app(app, hooks); });

    auto context = config::generate_context(config::compiled_assets());
    if (!context) throw std::runtime_error(context.error().text());
    if (options.adjust_context) options.adjust_context(*context);

    // Never the user's own configuration directory: the close notice writes its marker there.
    if (options.backend.config_home.empty()) {
      static std::atomic<int> made = 0;
      own_home_ = std::filesystem::temp_directory_path() /
                  ("pelmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
      options.backend.config_home = own_home_;
    }
    backend = TestBackend::make(options.backend);
    auto built = std::move(builder).build(std::move(*context), backend);
    if (!built) throw std::runtime_error(built.error().text());
    app = *built;
    started = backend->start(*app, on_run_event);
  }
  ~DesktopApp() {
    backend->stop();
    if (!own_home_.empty()) std::filesystem::remove_all(own_home_);
  }
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  PageAnswer call(std::string command, const Json& args = Json::object()) {
    return backend->call("main", page, std::move(command), args);
  }
  void set_camera_registered(bool registered) { registered_->store(registered); }

  std::vector<Json> status_events() const {
    std::vector<Json> out;
    for (const auto& e : backend->events())
      if (e.event == "vcam-status") out.push_back(e.payload);
    return out;
  }
  std::vector<shell::testing::EmittedEvent> events_named(std::string_view name) const {
    std::vector<shell::testing::EmittedEvent> out;
    for (const auto& e : backend->events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  std::vector<shell::Menu> menus() const {
    auto trays = backend->trays();
    return trays.empty() ? std::vector<shell::Menu>{} : trays.front().menus;
  }

  log::Capture capture;  // made first: it sees start-up
 private:
  Runtime camera_runtime_{2};
  std::filesystem::path own_home_;
  std::shared_ptr<std::atomic<bool>> registered_ = std::make_shared<std::atomic<bool>>(false);

 public:
  ScriptedSleep sleeps;
  std::shared_ptr<vcam::testing::SinkRecord> sink = std::make_shared<vcam::testing::SinkRecord>();
  std::shared_ptr<vcam::testing::ScriptedRoomConnector> rooms = std::make_shared<vcam::testing::ScriptedRoomConnector>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<TrayModel> model = std::make_shared<TrayModel>();
  std::shared_ptr<TestBackend> backend;
  std::optional<shell::App> app;
  Result<void> started;
};

// The page reports a session with `status`, not busy and without personas.
inline void report(DesktopApp& desktop, const char* status) {
  ASSERT_TRUE(desktop.call("tray_update", {{"state", {{"status", status}, {"busy", false}, {"personas", Json::array()}}}}).ok);
}

// The JSON text of a snapshot with these members.
inline std::string snapshot_text(std::string_view driver, std::string_view message_json, std::string_view vcam) {
  return std::string(R"({"platform":"linux","appVersion":"1.1.0","driver":")") + std::string(driver) +
         R"(","driverMessage":)" + std::string(message_json) + R"(,"vcam":)" + std::string(vcam) + "}";
}

}  // namespace quintell::desktop::testing
