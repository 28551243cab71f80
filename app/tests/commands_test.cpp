// The page's commands through the shell's check and dispatch, the status snapshots they answer
// and the "vcam-status" events, and what setup does.
#include <gmock/gmock.h>

#include "app_fixture.h"
#include "desktop_config/build_settings.h"
#include "app/status.h"

namespace quintell::desktop::testing {
namespace {

// The message check_driver stores for an unregistered camera, already quoted as JSON so it splices
// straight into snapshot_text.
const std::string not_registered_json = R"("Pelmora Camera is not registered. Reinstall Pelmora.")";

// Without the override, web_url falls back to the built-in address. The fixture's camera starts
// unregistered, so the driver check reports failed.
TEST(Setup, OpensTheMainWindowAndSendsTheFirstStatusFromTheDriverCheck) {
  ::unsetenv("QUINTELL_WEB_URL");
  DesktopApp desktop;
  ASSERT_TRUE(desktop.started) << desktop.started.error().text();

  auto window = desktop.backend->window("main");
  ASSERT_TRUE(window);
  const auto& settings = window->settings;
  const std::string host = "www." + std::string(config::build::web_domain);
  EXPECT_EQ(settings.url, "https://" + host + "/streaming");
  EXPECT_EQ(settings.title, "Pelmora");
  EXPECT_EQ(std::tie(settings.width, settings.height, settings.min_width, settings.min_height),
            std::make_tuple(1360.0, 860.0, 960.0, 640.0));
  // Only the length of the main window's user agent is pinned, not its text.
  EXPECT_EQ(settings.user_agent->size(), 125u);
  EXPECT_EQ(desktop.capture.messages("quintell_desktop"), std::vector<std::string>{"loading Some(\"" + host + "\")"});

  // The forwarder sends nothing when it starts: the one event is the driver check's.
  auto events = desktop.status_events();
  // Exactly one event: the forwarder emits only on a camera change, and setup's one emit_status
  // comes from check_driver.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), snapshot_text("failed", not_registered_json, R"({"state":"idle"})"));
  // An empty target means the emit went to every listener.
  EXPECT_FALSE(desktop.backend->events()[0].target);  // to every target
}

TEST(Setup, LoadsTheOverrideVerbatimAndNamesAMissingHostNone) {
  ::setenv("QUINTELL_WEB_URL", "data:text/html,<p>hi</p>", 1);
  // The override is read while the constructor runs setup, so it can be unset straight afterwards.
  DesktopApp desktop{{.camera_registered = true}};
  ::unsetenv("QUINTELL_WEB_URL");
  ASSERT_TRUE(desktop.started) << desktop.started.error().text();
  EXPECT_EQ(desktop.backend->window("main")->settings.url, "data:text/html,<p>hi</p>");
  EXPECT_THAT(desktop.capture.messages("quintell_desktop"), ::testing::ElementsAre("loading None"));
  EXPECT_EQ(desktop.status_events().at(0)["driver"], "ready");
}

TEST(Setup, AnAddressThatIsNotAUrlStopsStartUpWithoutAWindow) {
  // Neither an empty value nor a path without a scheme parses as a URL. web_url fails before
  // build_window, so no window exists, and the backend ends start-up with code 101.
  for (const char* value : {"", "/streaming"}) {
    ::setenv("QUINTELL_WEB_URL", value, 1);
    DesktopApp desktop;
    ::unsetenv("QUINTELL_WEB_URL");
    ASSERT_FALSE(desktop.started) << value;
    EXPECT_EQ(desktop.started.error().text(),
              "Failed to setup app: error encountered during setup hook: QUINTELL_WEB_URL must be a URL: relative URL "
              "without a base");
    EXPECT_TRUE(desktop.backend->windows().empty());
    EXPECT_EQ(desktop.backend->wait_exit(), 101);
  }
}

TEST(Commands, StatusBeforeAndAfterAJoin) {
  DesktopApp desktop{{.camera_registered = true}};
  auto status = desktop.call("vcam_status");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text, snapshot_text("ready", "null", R"({"state":"idle"})"));

  // The join has returned by the time the command answers, so the camera already waits for a
  // persona.
  auto started = desktop.call("vcam_start", {{"wsUrl", "ws://127.0.0.1:7880"}, {"token", "t-1"}});
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(started.text, snapshot_text("ready", "null", R"({"state":"waiting_for_persona"})"));
  // The scripted connector saw exactly one connect, carrying the page's URL and token.
  auto calls = desktop.rooms->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::tie(calls[0].url, calls[0].token), std::make_tuple("ws://127.0.0.1:7880", "t-1"));

  auto stopped = desktop.call("vcam_stop");
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.text, snapshot_text("ready", "null", R"({"state":"idle"})"));
  // Stopping closes the room that was joined.
  EXPECT_TRUE(desktop.rooms->last_room()->closed());

  // With no room joined the stop still answers idle.
  EXPECT_EQ(desktop.call("vcam_stop").text, snapshot_text("ready", "null", R"({"state":"idle"})"));
}

// A second start closes the first room before it joins the new one. When that join fails, no room
// is open, and the camera status holds the room client's error text.
TEST(Commands, AFailedJoinAnswersTheRoomClientsErrorAndLeavesThePreviousRoom) {
  DesktopApp desktop;
  ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
  auto first = desktop.rooms->last_room();
  desktop.rooms->fail_connects("connection refused");

  auto started = desktop.call("vcam_start", {{"wsUrl", "ws://b"}, {"token", "t"}});
  EXPECT_FALSE(started.ok);
  EXPECT_EQ(started.text, "could not join the room: connection refused");
  EXPECT_TRUE(first->closed());
  auto status = desktop.call("vcam_status").value();
  EXPECT_EQ(status["vcam"].dump(), R"({"state":"error","message":"could not join the room: connection refused"})");
  // The last event after the burst carries the final status.
  ASSERT_TRUE(eventually([&] { return desktop.status_events().back()["vcam"]["state"] == "error"; }));
}

// A refused call: the command, its arguments, and the key the error must quote in backticks.
struct ArgumentCase {
  const char* command;
  Json args;
  const char* key;  // the key the refusal names
};

TEST(Commands, MissingOrIllTypedArgumentsNameTheCommandAndTheKey) {
  DesktopApp desktop;
  // Arguments are checked in order and the first bad key is reported, so a bad wsUrl hides the
  // missing token.
  const ArgumentCase cases[] = {
      {"vcam_start", {{"wsUrl", "ws://a"}}, "token"},
      {"vcam_start", {{"wsUrl", 5}}, "wsUrl"},  // "token" is not looked at
      {"vcam_start", {{"wsUrl", "ws://a"}, {"token", nullptr}}, "token"},
      {"vcam_start", Json::object(), "wsUrl"},
      {"dev_log", Json::object(), "msg"},
      {"dev_log", {{"msg", Json::array()}}, "msg"},
      {"tray_update", Json::object(), "state"},
      {"tray_update", {{"state", 5}}, "state"},
  };
  for (const auto& c : cases) {
    auto answer = desktop.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_THAT(answer.text, ::testing::HasSubstr(c.command)) << c.args.dump();
    EXPECT_THAT(answer.text, ::testing::HasSubstr(std::string("`") + c.key + "`")) << c.args.dump();
  }
  // Nothing reached the camera.
  EXPECT_TRUE(desktop.rooms->calls().empty());
  // No refusal touched the camera, which is still idle.
  EXPECT_EQ(desktop.state->vcam.current_status(), vcam::VcamStatus::idle());
  // A valid dev_log answers JSON null.
  EXPECT_EQ(desktop.call("dev_log", {{"msg", "hello"}}).text, "null");
}

// Names are matched exactly against the ACL, before dispatch_command runs. A case change, a
// trailing space, a plugin command or an unknown name all get the shell's own refusal.
TEST(Commands, UnknownOrDifferentlyCasedNamesAreRefusedBeforeTheDispatcher) {
  DesktopApp desktop;
  for (const char* name : {"VCAM_STATUS", "vcam_Status", "vcam_status ", "plugin:opener|open_url", "nope"}) {
    auto answer = desktop.call(name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, std::string("Command ") + name + " not allowed by ACL");
  }
}

// vcam_install with a failed driver opens the download page and answers the stored snapshot
// without emitting. In any other state it runs check_driver again, which stores the result and
// emits.
TEST(Commands, InstallChecksTheDriverAgainUnlessItFailed) {
  DesktopApp desktop;  // not registered: failed after setup
  ASSERT_EQ(desktop.status_events().size(), 1u);

  // Failed: the download page each time, the snapshot unchanged, no event.
  for (int i = 0; i < 2; ++i) {
    // Registration changes nothing while the state is failed, because the check is skipped.
    desktop.set_camera_registered(true);
    auto answer = desktop.call("vcam_install");
    EXPECT_EQ(answer.text, snapshot_text("failed", not_registered_json, R"({"state":"idle"})"));
  }
  const std::string download = "https://" + std::string(config::build::download_host) + "/download";
  EXPECT_EQ(desktop.backend->opened_urls(), (std::vector<std::string>{download, download}));
  EXPECT_EQ(desktop.status_events().size(), 1u);

  // Any other state: checked again, stored, one event each time, also when nothing changed.
  set_driver_state(*desktop.app, DriverState::unknown, std::nullopt);
  // set_driver_state emits on its own, so the count goes from 1 to 2.
  ASSERT_EQ(desktop.status_events().size(), 2u);
  EXPECT_EQ(desktop.call("vcam_install").text, snapshot_text("ready", "null", R"({"state":"idle"})"));
  EXPECT_EQ(desktop.call("vcam_install").text, snapshot_text("ready", "null", R"({"state":"idle"})"));
  desktop.set_camera_registered(false);
  EXPECT_EQ(desktop.call("vcam_install").text, snapshot_text("failed", not_registered_json, R"({"state":"idle"})"));
  auto events = desktop.status_events();
  // The five events: 1 from setup, 1 from set_driver_state and 3 from the installs, including the
  // unchanged ready.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3]["driver"], "ready");
  EXPECT_EQ(events[4]["driver"], "failed");
}

// A refused tray_update fails while its arguments are decoded, so the stored report and the tray
// menu stay as they were.
TEST(Commands, TrayUpdateRefusalsKeepThePreviousReport) {
  DesktopApp desktop;
  const Json live = {{"status", "live"}, {"busy", false}, {"personas", Json::array()}};
  ASSERT_EQ(desktop.call("tray_update", {{"state", live}}).text, "null");
  ASSERT_TRUE(session_running(*desktop.app));
  // menus() lists every menu set on the tray, so its size counts rebuilds.
  const std::size_t menus = desktop.menus().size();

  const std::pair<Json, const char*> refused[] = {
      {{{"busy", "false"}, {"personas", Json::array()}}, R"(invalid type: string "false", expected a boolean)"},
      {{{"busy", false}, {"personas", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"busy", false}, {"personas", {{{"id", "p"}}}}}, "missing field `name`"},
      {Json::array({nullptr, true, nullptr}), "invalid length 3, expected struct SessionState with 4 elements"},
  };
  for (const auto& [state, reason] : refused) {
    auto answer = desktop.call("tray_update", {{"state", state}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, shell::invalid_argument("tray_update", "state", reason).text());
  }
  EXPECT_EQ(desktop.model->report()->status, "live");
  EXPECT_EQ(desktop.menus().size(), menus);  // not rebuilt

  // An equal report still replaces the old one and rebuilds the menu.
  ASSERT_EQ(desktop.call("tray_update", {{"state", live}}).text, "null");
  // An equal report still rebuilds, adding exactly one menu.
  EXPECT_EQ(desktop.menus().size(), menus + 1);
}

TEST(Status, SnapshotJsonHasItsFiveKeysInOrder) {
  StatusSnapshot snapshot{"linux", "1.1.0", DriverState::needs_reboot, std::nullopt, vcam::VcamStatus::streaming(640, 360)};
  // The expected text follows the insertion order in to_json, not alphabetical order.
  EXPECT_EQ(snapshot.to_json().dump(),
            R"({"platform":"linux","appVersion":"1.1.0","driver":"needs_reboot","driverMessage":null,"vcam":{"state":"streaming","source_width":640,"source_height":360}})");
  const std::pair<DriverState, const char*> names[] = {
      {DriverState::unknown, "unknown"},         {DriverState::ready, "ready"},
      {DriverState::needs_approval, "needs_approval"}, {DriverState::needs_reboot, "needs_reboot"},
      {DriverState::move_to_applications, "move_to_applications"}, {DriverState::failed, "failed"},
      {DriverState::unsupported, "unsupported"},
  };
  // Each of the seven driver states is named as written in its enumerator.
  for (const auto& [state, name] : names) EXPECT_EQ(driver_state_name(state), name);
}

TEST(Status, TheForwarderSendsTheFinalStatusOfABurst) {
  DesktopApp desktop;
  ASSERT_EQ(desktop.status_events().size(), 1u);

  ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
  auto room = desktop.rooms->last_room();
  // One 640x360 frame on a persona track with a reader moves the camera to streaming with that
  // source size.
  auto persona = room->subscribe_video(vcam::testing::make_persona(), "TR_persona");
  ASSERT_TRUE(persona.wait_for_reader());
  persona.push(vcam::testing::solid_i420(640, 360, 81));

  // Idle (leaving no room), connecting, waiting, streaming: at least one event, the last one
  // streaming with the source size.
  ASSERT_TRUE(eventually([&] {
    // Waits only on the last event, because the forwarder may fold several changes into one event.
    return desktop.status_events().back()["vcam"].dump() == R"({"state":"streaming","source_width":640,"source_height":360})";
  }));
  auto events = desktop.status_events();
  // The setup event plus at least the streaming one; changes that are folded together mean fewer
  // events than states.
  EXPECT_GE(events.size(), 2u);
  EXPECT_LE(events.size(), 6u);
  // Every snapshot carries failed, because the camera was never registered.
  for (const auto& e : events) EXPECT_EQ(e["driver"], "failed");
}

}  // namespace
}  // namespace quintell::desktop::testing
