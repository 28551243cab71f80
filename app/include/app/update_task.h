#pragma once
// The background update task: a round 20 s after start-up and then every six hours; an offer
// waits until no session runs, then the user is asked on a blocking thread. Logs under
// "quintell_desktop::updater".
#include <chrono>
#include <functional>
#include <optional>

#include "shell/app.h"
#include "updater/config.h"
#include "updater/offer.h"
#include "updater/updater.h"

namespace quintell::desktop {

inline constexpr std::chrono::seconds first_round_delay{20};
inline constexpr std::chrono::seconds round_interval{21'600};
inline constexpr std::chrono::seconds deferral_step{60};

// A timer on the runtime.
Task<void> sleep_seconds(std::chrono::seconds duration);
// The updater component's download, check and installer start; returns only on failure.
Task<Result<void>> install_offer(shell::App app, updater::UpdateOffer offer);
// What the updater component is given for an install: its clean-up before exit leaves the room
// (within the exit bound), so the room's server sees the camera go before the installer starts.
updater::InstallContext install_context(const shell::App& app);

// What a round waits with and calls; tests replace them to run rounds in milliseconds.
struct UpdateTaskHooks {
  std::function<Task<void>(std::chrono::seconds)> sleep = sleep_seconds;
  std::function<Task<Result<std::optional<updater::UpdateOffer>>>(updater::UpdaterConfig)> find = updater::find_update;
  std::function<Task<Result<void>>(shell::App, updater::UpdateOffer)> install = install_offer;
};

// Never completes; nobody awaits it.
Task<void> run_updater(shell::App app, UpdateTaskHooks hooks);

// One round: check, defer while a session runs, ask, install.
Task<Result<void>> check_for_update(const shell::App& app, const UpdateTaskHooks& hooks);

// The updater's settings from the configuration's plugin settings and the package version.
Result<updater::UpdaterConfig> updater_config(const shell::App& app);

}  // namespace quintell::desktop
