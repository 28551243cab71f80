// Pelmora: the window showing the service's page, the virtual camera it drives, the tray and
// the update task.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/exit.h"
#include "app/second_instance.h"
#include "app/session_state.h"
#include "app/setup.h"
#include "desktop_config/context.h"
#include "quintell/log.h"
#include "quintell/runtime.h"
#include "room_client/livekit_connector.h"
#include "shell/app.h"
#include "shell/glib_log.h"
#include "vcam/driver_sink.h"
#include "vcam/vcam.h"

namespace {

using namespace quintell;
using namespace quintell::desktop;

constexpr std::string_view log_target = "quintell_desktop";
constexpr std::size_t config_thread_stack = 8 * 1024 * 1024;

// Start-up stops with its reason shown whatever the log filter says: a silent exit with 101
// would leave nobody knowing why.
[[noreturn]] void stop(std::string_view message) {
  if (log::enabled(log::Level::error, log_target))
    log::error(log_target, "{}", message);
  else
    std::fputs(log::format_line(std::chrono::system_clock::now(), log::Level::error, log_target, message, false).c_str(),
               stderr);
  std::exit(101);
}

std::unique_ptr<vcam::CameraSink> open_sink() {
  auto sink = vcam::open_camera_sink();
  if (sink) return std::move(*sink);
  log::error(log_target, "virtual camera unavailable: {}", sink.error().text());
  return std::make_unique<vcam::NullCameraSink>();
}

// Tests run the room server on this machine and set QUINTELL_ROOM_LOOPBACK_ONLY=1, so that
// the media connection is made over the loopback interface as well.
room_client::LiveKitOptions room_options() {
  const char* loopback = std::getenv("QUINTELL_ROOM_LOOPBACK_ONLY");
  room_client::LiveKitOptions options;
  options.loopback_only = loopback != nullptr && std::string_view(loopback) == "1";
  return options;
}

// What the configuration thread is given and hands back.
struct ConfigJob {
  std::optional<config::EmbeddedAssets> assets;
  std::optional<Result<config::Context>> context;
};

void* build_configuration(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  job->context = config::context_entry(std::move(*job->assets));
  return nullptr;
}

// The configuration is built on a thread with a stack of its own size; `main` waits for it.
config::Context configuration() {
  ConfigJob job{config::compiled_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, config_thread_stack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, build_configuration, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_join(thread, nullptr);
  if (!*job.context) stop("failed to create the generated application configuration: " + job.context->error().text());
  return std::move(**job.context);
}

}  // namespace

int main(int argc, char** argv) {
  log::init_from_env();
  shell::route_glib_log();

  // The builder brings the shell's runtime, which the camera and its room client share.
  shell::Builder builder;
  vcam::Vcam camera(open_sink(), room_client::make_livekit_connector(builder.executor(), room_options()),
                    builder.executor());
  auto state = std::make_shared<AppState>(std::move(camera));

  builder.single_instance(on_second_instance)
      .manage(state)
      .manage(std::make_shared<TrayModel>())
      .invoke_handler(dispatch_command)
      .on_window_event(on_window_event)
      .setup([](const shell::App& app) { return setup_app(app); });

  config::Context context = configuration();

  auto backend = shell::make_gtk_backend(argc, argv);
  if (!backend) stop("failed to build app: " + backend.error().text());
  auto app = std::move(builder).build(std::move(context), *backend);
  if (!app) stop("failed to build app: " + app.error().text());

  shell::run(std::move(*app), on_run_event);
}
