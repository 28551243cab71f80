/*
 * Runs the background update check and carries one found release through prompt and install. After
 * first_round_delay, each round reads the updater settings from the app's plugin config, asks
 * hooks.find for a newer release, waits while a session runs, asks the user in a dialog on a
 * detached thread, and on consent installs through hooks.install. A failed round is only logged as
 * a warning, and the next round follows after round_interval. All waiting goes through
 * hooks.sleep.
 */
#include "app/update_task.h"

#include <boost/asio/steady_timer.hpp>

#include <thread>

#include "app/commands.h"
#include "app/exit.h"
#include "quintell/log.h"
#include "quintell/queue.h"

namespace quintell::desktop {

namespace {

constexpr std::string_view log_target = "quintell_desktop::updater";

// The prompt blocks a thread of its own, so the runtime's workers stay free while the user
// decides. If the task is dropped meanwhile, the thread is left behind and its answer ignored.
Task<Result<bool>> ask_to_update(shell::App app, std::string offered, std::string running) {
  shell::MessageDialog dialog{
      .kind = shell::MessageDialog::Kind::info,
      .title = "Update Pelmora",
      .message = fmt::format("Pelmora {} is available. You have {}.\n\nUpdate now? Pelmora will restart.", offered, running),
      .buttons = std::pair<std::string, std::string>{"Update now", "Later"},
  };
  // The queue carries at most one bool from the dialog thread to this task, and the sender moves
  // into that thread.
  auto queue = make_queue<bool>();
  std::thread([app, dialog = std::move(dialog), sender = std::move(queue.first)] {
    try {
      sender.send(app.blocking_message(dialog));
    } catch (...) {
      // The receiver sees the queue end without an answer.
    }
  }).detach();
  // Empty when the queue ends without a value, as when blocking_message threw.
  auto answer = co_await queue.second.next();
  if (!answer) co_return fail("the update prompt ended without an answer");
  co_return *answer;
}

// The rest of a round that found a newer release.
Task<Result<void>> offer_update(const shell::App& app, updater::UpdateOffer offer, const UpdateTaskHooks& hooks) {
  log::info(log_target, "update available: {} -> {}", offer.current_version, offer.version);

  // Only the prompt waits for the session to end; the round stays open meanwhile.
  while (session_running(app)) co_await hooks.sleep(deferral_step);

  // The offered version comes first and the running one second, matching the order of the two
  // placeholders in the message.
  auto answer = co_await ask_to_update(app, offer.version, offer.current_version);
  if (!answer) co_return std::unexpected(answer.error());
  // "Later" ends the round without error, so a later round can offer the same release again.
  if (!*answer) {
    log::info(log_target, "update {} postponed", offer.version);
    co_return Result<void>{};
  }
  // The install result becomes the round's result, so an install error reaches run_updater's
  // warning.
  auto installed = co_await hooks.install(app, std::move(offer));
  co_return installed;
}

}  // namespace

Task<void> sleep_seconds(std::chrono::seconds duration) {
  // The timer runs on the calling coroutine's executor, so the wait suspends the task without
  // holding a worker thread.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

updater::InstallContext install_context(const shell::App& app) {
  updater::InstallContext context;
  // The hook captures the app by value, so it does not rely on this function's argument outliving
  // the call.
  context.before_exit = [app] { leave_room_for_exit(app); };
  return context;
}

Task<Result<void>> install_offer(shell::App app, updater::UpdateOffer offer) {
  auto context = install_context(app);
  auto installed = co_await updater::install_update(std::move(offer), std::move(context));
  co_return installed;
}

Task<void> run_updater(shell::App app, UpdateTaskHooks hooks) {
  co_await hooks.sleep(first_round_delay);
  for (;;) {
    auto round = co_await check_for_update(app, hooks);
    // A failed round only logs, and the loop never ends on its own.
    if (!round) log::warn(log_target, "update check failed: {}", round.error().text());
    co_await hooks.sleep(round_interval);
  }
}

Task<Result<void>> check_for_update(const shell::App& app, const UpdateTaskHooks& hooks) {
  auto config = updater_config(app);
  if (!config) co_return std::unexpected(config.error());
  // An error here fails the round, and an empty optional means no newer release.
  auto found = co_await hooks.find(*config);
  if (!found) co_return std::unexpected(found.error());
  if (!*found) {
    log::info(log_target, "up to date ({})", config->current_version);
    co_return Result<void>{};
  }
  auto offered = co_await offer_update(app, std::move(**found), hooks);
  co_return offered;
}

// For example, endpoints ["a","b"] and pubkey "k" with no "windows" key give two endpoints, that
// key and the default install_mode. Endpoints [1] fail with 'the updater settings have no valid
// "endpoints"'.
Result<updater::UpdaterConfig> updater_config(const shell::App& app) {
  const auto& plugins = app.context().config.plugins;
  auto missing = [](std::string_view what) { return fail(fmt::format("the updater settings have no valid {}", what)); };
  if (!plugins.is_object() || !plugins.contains("updater") || !plugins["updater"].is_object()) return missing("\"updater\"");
  const auto& settings = plugins["updater"];

  updater::UpdaterConfig config;
  if (!settings.contains("endpoints") || !settings["endpoints"].is_array()) return missing("\"endpoints\"");
  for (const auto& endpoint : settings["endpoints"]) {
    if (!endpoint.is_string()) return missing("\"endpoints\"");
    config.endpoints.push_back(endpoint.get<std::string>());
  }
  if (!settings.contains("pubkey") || !settings["pubkey"].is_string()) return missing("\"pubkey\"");
  config.pubkey = settings["pubkey"].get<std::string>();
  // "windows" and its "installMode" are optional, but an installMode that is present must be a
  // string that parse_install_mode accepts.
  if (settings.contains("windows")) {
    const auto& windows = settings["windows"];
    if (windows.contains("installMode")) {
      auto mode = windows["installMode"].is_string()
                      ? updater::parse_install_mode(windows["installMode"].get<std::string>())
                      : std::nullopt;
      if (!mode) return missing("\"installMode\"");
      config.install_mode = *mode;
    }
  }
  // The running version comes from the package, never from the settings.
  config.current_version = app.package_version().to_string();
  return config;
}

}  // namespace quintell::desktop
