// The update task's rounds on a scripted clock: up to date, an offer deferred during a session
// and then prompted, "Later", "Update now" and failed rounds, with the task's log lines.
#include <gmock/gmock.h>

#include <deque>

#include "app_fixture.h"
#include "update_server.h"

namespace quintell::desktop::testing {
namespace {

using ::testing::ElementsAre;
using updater::UpdateOffer;
using updater::UpdaterConfig;

// Answers the manifest check and records the installs, in place of the updater component.
struct ScriptedUpdater {
  // Shared through a shared_ptr so the hooks given to the app keep it alive and see answers the
  // test sets later. Each access takes the mutex because both the update task and the test touch
  // it.
  struct State {
    std::mutex mutex;
    // By default a check succeeds with no offer, which the task logs as up to date.
    Result<std::optional<UpdateOffer>> answer = std::optional<UpdateOffer>{};
    std::vector<UpdaterConfig> checks;
    std::vector<UpdateOffer> installs;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  void answer(Result<std::optional<UpdateOffer>> result) {
    std::lock_guard lock(state->mutex);
    state->answer = std::move(result);
  }
  std::size_t checks() const {
    std::lock_guard lock(state->mutex);
    return state->checks.size();
  }
  std::vector<UpdateOffer> installs() const {
    std::lock_guard lock(state->mutex);
    return state->installs;
  }

  // Records the configuration of each check and answers with whatever answer was last set, so one
  // answer serves every round until it is changed.
  static Task<Result<std::optional<UpdateOffer>>> find(std::shared_ptr<State> state, UpdaterConfig config) {
    std::lock_guard lock(state->mutex);
    state->checks.push_back(std::move(config));
    co_return state->answer;
  }
  // Records the offer and always fails, so choosing Update now ends the round in its failure
  // branch; the inner block releases the lock before the coroutine returns.
  static Task<Result<void>> install(std::shared_ptr<State> state, UpdateOffer offer) {
    {
      std::lock_guard lock(state->mutex);
      state->installs.push_back(std::move(offer));
    }
    co_return fail("installing updates is not supported in this build");
  }

  // Both hooks copy the state pointer, so the options stay usable after this object is gone.
  AppOptions options() const {
    AppOptions options;
    options.find = [s = state](UpdaterConfig config) { return find(s, std::move(config)); };
    options.install = [s = state](shell::App, UpdateOffer offer) { return install(s, std::move(offer)); };
    return options;
  }
};

// Offers the given version against current version 1.1.0, the same version the task reports as
// installed.
UpdateOffer offer_of(std::string version) {
  UpdateOffer offer;
  offer.current_version = "1.1.0";
  offer.version = std::move(version);
  offer.download_url = "https://updates.example/setup.exe";
  return offer;
}

// Level name and message of every record logged under the updater target, in logging order.
std::vector<std::string> updater_log(const DesktopApp& desktop) {
  std::vector<std::string> lines;
  for (const auto& r : desktop.capture.records("quintell_desktop::updater"))
    lines.push_back(std::string(log::level_name(r.level)) + " " + r.message);
  return lines;
}

// Each allow lets one requested sleep end, and the task then asks for its next one: 20 s before
// the first round, then 21600 s, which is six hours, after each round.
TEST(UpdateTask, RoundsAfterTwentySecondsThenEverySixHours) {
  ScriptedUpdater updates;
  DesktopApp desktop(updates.options());
  ASSERT_TRUE(desktop.sleeps.wait_asked(1));
  // No check is made before the first sleep ends.
  EXPECT_EQ(updates.checks(), 0u);

  desktop.sleeps.allow();
  ASSERT_TRUE(desktop.sleeps.wait_asked(2));
  desktop.sleeps.allow();
  ASSERT_TRUE(desktop.sleeps.wait_asked(3));
  EXPECT_THAT(desktop.sleeps.asked(), ElementsAre(20s, 21600s, 21600s));
  // Two rounds have run, and each logged up to date against 1.1.0.
  EXPECT_THAT(updater_log(desktop), ElementsAre("INFO up to date (1.1.0)", "INFO up to date (1.1.0)"));

  // The settings come from the configuration and the package version.
  auto config = updates.state->checks.at(0);
  EXPECT_EQ(config.current_version, "1.1.0");
  EXPECT_EQ(config.endpoints, desktop.app->context().config.plugins["updater"]["endpoints"].get<std::vector<std::string>>());
  EXPECT_EQ(config.pubkey, desktop.app->context().config.plugins["updater"]["pubkey"]);
  EXPECT_EQ(config.install_mode, updater::InstallMode::passive);
}

TEST(UpdateTask, AnOfferWaitsForTheSessionToEndThenAsksAndLaterPostpones) {
  ScriptedUpdater updates;
  updates.answer(std::optional(offer_of("1.2.0")));
  DesktopApp desktop(updates.options());
  // A live report makes a session run, so the offer found in the first round is held back.
  report(desktop, "live");

  desktop.sleeps.allow();  // the first 20 s
  ASSERT_TRUE(desktop.sleeps.wait_asked(2));
  desktop.sleeps.allow();  // one deferral step: the session still runs
  ASSERT_TRUE(desktop.sleeps.wait_asked(3));
  // While the offer is held, the task waits 60 s between looks instead of six hours and shows no
  // prompt.
  EXPECT_THAT(desktop.sleeps.asked(), ElementsAre(20s, 60s, 60s));
  EXPECT_TRUE(desktop.backend->dialogs().empty());
  EXPECT_EQ(updates.checks(), 1u);  // the round stays open: no new manifest is fetched

  // off is not a running word, so after the next 60 s step the held offer is shown as a prompt.
  report(desktop, "off");
  desktop.sleeps.allow();
  ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == 1; }));
  const auto prompt = desktop.backend->dialogs()[0].dialog;
  EXPECT_EQ(prompt.kind, shell::MessageDialog::Kind::info);
  EXPECT_EQ(prompt.title, "Update Pelmora");
  EXPECT_EQ(prompt.message, "Pelmora 1.2.0 is available. You have 1.1.0.\n\nUpdate now? Pelmora will restart.");
  EXPECT_EQ(prompt.buttons, (std::pair<std::string, std::string>{"Update now", "Later"}));
  EXPECT_EQ(prompt.parent, std::nullopt) << "the prompt is attached to no window";

  // Answering false picks Later: nothing installs, postponed is logged, and the next round is six
  // hours away.
  desktop.backend->answer_dialog(0, false);
  ASSERT_TRUE(desktop.sleeps.wait_asked(4));
  EXPECT_EQ(desktop.sleeps.asked().back(), 21600s);
  EXPECT_THAT(updater_log(desktop), ElementsAre("INFO update available: 1.1.0 -> 1.2.0", "INFO update 1.2.0 postponed"));
  EXPECT_TRUE(updates.installs().empty());
}

TEST(UpdateTask, UpdateNowInstallsAndAFailedInstallWaitsTheFullInterval) {
  ScriptedUpdater updates;
  updates.answer(std::optional(offer_of("1.2.0")));
  DesktopApp desktop(updates.options());
  // Dialogs already shown are counted, so the prompt's index is known even after other notices.
  ASSERT_TRUE(desktop.backend->close_window("main"));  // the prompt opens with the window hidden
  const std::size_t notices = desktop.backend->dialogs().size();

  desktop.sleeps.allow();
  ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == notices + 1; }));
  // Answering true picks Update now. The scripted install fails, the round is logged as a failed
  // check, and the next sleep is still the full six hours.
  desktop.backend->answer_dialog(notices, true);
  ASSERT_TRUE(desktop.sleeps.wait_asked(2));
  EXPECT_THAT(desktop.sleeps.asked(), ElementsAre(20s, 21600s));
  ASSERT_EQ(updates.installs().size(), 1u);
  EXPECT_EQ(updates.installs()[0].download_url, "https://updates.example/setup.exe");
  EXPECT_THAT(updater_log(desktop),
              ElementsAre("INFO update available: 1.1.0 -> 1.2.0",
                          "WARN update check failed: installing updates is not supported in this build"));
}

TEST(UpdateTask, AFailedCheckIsRetriedOnlyAfterTheFullInterval) {
  ScriptedUpdater updates;
  // A failed check ends the round like any other: six hours until the next one, and no second
  // check before it.
  updates.answer(fail("Could not fetch a valid release JSON from the remote"));
  DesktopApp desktop(updates.options());
  desktop.sleeps.allow();
  ASSERT_TRUE(desktop.sleeps.wait_asked(2));
  EXPECT_THAT(desktop.sleeps.asked(), ElementsAre(20s, 21600s));
  EXPECT_THAT(updater_log(desktop), ElementsAre("WARN update check failed: Could not fetch a valid release JSON from the remote"));
  EXPECT_EQ(updates.checks(), 1u);
}

// The real updater component against the updater tests' local manifest server.
TEST(UpdateTask, ChecksTheConfiguredManifest) {
  updater_test::UpdateServer server;
  const auto platform = updater::build_platform();
  // The manifest lists the build under target and arch joined by a dash, as build_platform reports
  // them.
  const std::string key = platform.target + "-" + platform.arch;
  auto manifest = [&](const char* version) {
    return nlohmann::json{{"version", version},
                          {"platforms", {{key, {{"url", "https://updates.example/setup"}, {"signature", "c2ln"}}}}}}
        .dump();
  };
  server.route("/latest.json", {{"body", manifest("1.1.0")}});

  AppOptions options;
  options.adjust_context = [&](config::Context& context) {
    context.config.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({server.url("/latest.json")});
  };
  DesktopApp desktop(options);
  desktop.sleeps.allow();
  ASSERT_TRUE(desktop.sleeps.wait_asked(2));
  EXPECT_THAT(updater_log(desktop), ElementsAre("INFO up to date (1.1.0)"));

  // A version written with a leading v is read as 1.2.0, as the log line shows, and is newer than
  // 1.1.0, so a prompt follows.
  server.route("/latest.json", {{"body", manifest("v1.2.0")}});
  desktop.sleeps.allow();
  ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == 1; }));
  EXPECT_THAT(updater_log(desktop), ElementsAre("INFO up to date (1.1.0)", "INFO update available: 1.1.0 -> 1.2.0"));
  // Each round fetched the manifest exactly once.
  EXPECT_EQ(server.requests().size(), 2u);
}

// "Update now" with the real updater component: this build refuses before downloading, the
// round is logged as failed and the next one is scheduled.
TEST(UpdateTask, UpdateNowInThisBuildFailsTheRoundWithoutDownloading) {
  updater_test::UpdateServer server;
  const auto platform = updater::build_platform();
  const nlohmann::json manifest = {
      {"version", "1.2.0"},
      {"platforms", {{platform.target + "-" + platform.arch, {{"url", server.url("/setup")}, {"signature", "c2ln"}}}}}};
  server.route("/latest.json", {{"body", manifest.dump()}});
  AppOptions options;
  options.adjust_context = [&](config::Context& context) {
    context.config.plugins["updater"]["endpoints"] = nlohmann::ordered_json::array({server.url("/latest.json")});
  };
  DesktopApp desktop(options);
  desktop.sleeps.allow();
  ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == 1; }));
  // Answering true picks Update now, which here runs the real install step.
  desktop.backend->answer_dialog(0, true);

  ASSERT_TRUE(desktop.sleeps.wait_asked(2));
  EXPECT_THAT(desktop.sleeps.asked(), ElementsAre(20s, 21600s));
  // An install failure is logged with the same failed-check text as a failed fetch.
  EXPECT_THAT(updater_log(desktop),
              ElementsAre("INFO update available: 1.1.0 -> 1.2.0",
                          "WARN update check failed: this build does not install updates: the installer runs only on Windows"));
  EXPECT_EQ(server.requests().size(), 1u);  // the manifest only
}

TEST(UpdateTask, TheCleanUpBeforeTheInstallerLeavesTheRoom) {
  DesktopApp desktop;
  ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
  // install_context provides the step run before the installer; running it must close the room the
  // camera joined and return the camera to idle.
  auto context = install_context(*desktop.app);
  ASSERT_TRUE(context.before_exit);
  context.before_exit();
  EXPECT_TRUE(desktop.rooms->last_room()->closed());
  EXPECT_EQ(desktop.state->vcam.current_status(), vcam::VcamStatus::idle());
}

}  // namespace
}  // namespace quintell::desktop::testing
