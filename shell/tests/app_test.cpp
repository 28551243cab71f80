// The application handle on the test backend: state, the run loop and its exit path, windows,
// events, dialogs, the tray, the opener and the single-instance guard.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixture.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

using quintell::testing::eventually;

// Stored as managed state and looked up again by its type; the value 7 shows the same instance
// comes back.
struct Counter {
  int value = 0;
};

TEST(App, ManagedStateIsFoundByTypeAndRegisteredOnce) {
  Builder builder;
  // manage chains, and values of two distinct types can be registered side by side.
  builder.manage(std::make_shared<Counter>(Counter{7})).manage(std::make_shared<std::string>("x"));
  RunningApp running(std::move(builder));
  EXPECT_EQ(running.app->state<Counter>()->value, 7);
  EXPECT_EQ(*running.app->state<std::string>(), "x");

  Builder twice;
  // Registering a second value of the same type makes build fail, and its error text starts with
  // "state of type".
  twice.manage(std::make_shared<Counter>()).manage(std::make_shared<Counter>());
  // Built directly rather than through RunningApp, because RunningApp throws when build fails.
  auto built = std::move(twice).build(test_context(), TestBackend::make());
  ASSERT_FALSE(built);
  EXPECT_TRUE(built.error().text().starts_with("state of type")) << built.error().text();
}

TEST(App, ASetupErrorStopsTheLoopWithItsText) {
  Builder builder;
  bool ready = false;
  builder.setup([](const App&) -> Result<void> { return fail("no window"); });
  auto backend = TestBackend::make();
  auto app = std::move(builder).build(test_context(), backend);
  ASSERT_TRUE(app);
  // The setup hook runs inside start, so its failure comes back as start's error and the run-event
  // hook never sees ready.
  auto started = backend->start(*app, [&](const App&, RunEvent& e) { ready |= e.kind == RunEvent::Kind::ready; });
  ASSERT_FALSE(started);
  // The hook's own text is kept at the end, behind two prefixes added on the way out.
  EXPECT_EQ(started.error().text(), "Failed to setup app: error encountered during setup hook: no window");
  // The loop still ends after a failed setup, and wait_exit gives the code it ended with, 101
  // here.
  EXPECT_EQ(backend->wait_exit(), 101);
  EXPECT_FALSE(ready);
}

TEST(App, SetupRunsOnTheMainThreadBeforeReady) {
  std::vector<std::string> order;
  std::mutex mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  Builder builder;
  // The setup hook builds the first window and passes a build error on as its own error.
  builder.setup([&](const App& app) -> Result<void> {
    note("setup");
    auto window = app.build_window({.label = "main", .url = allowed_page, .title = "Pelmora"});
    if (!window) return std::unexpected(window.error());
    return {};
  });
  RunningApp running(std::move(builder), [&](const App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::ready) note("ready");
  });
  // This check runs right after construction, so start has already run setup and delivered ready,
  // in that order.
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready"}));
  ASSERT_TRUE(running.backend->window("main"));
  EXPECT_EQ(running.backend->window("main")->settings.title, "Pelmora");
}

TEST(App, AnExitRequestCanBeHeldBackAndThenGoesAhead) {
  // The flag is atomic because the run-event hook reads it on the loop's thread while the test
  // thread clears it.
  std::atomic<bool> hold = true;
  std::vector<RunEvent::Kind> kinds;
  auto backend = TestBackend::make();
  auto app = Builder().build(test_context(), backend);
  ASSERT_TRUE(app);
  ASSERT_TRUE(backend->start(*app, [&](const App&, RunEvent& e) {
    kinds.push_back(e.kind);
    // Each exit request reaches the hook as exit_requested, and prevent_exit keeps the loop
    // running while hold is set.
    if (e.kind == RunEvent::Kind::exit_requested && hold) e.prevent_exit();
  }));
  // From a worker thread, as the quit question's answer does.
  std::thread([&] { app->request_exit(3); }).join();
  // The request is handled on the loop and not within the call, so the test polls until it is
  // recorded.
  ASSERT_TRUE(eventually([&] { return backend->exit_requests().size() == 1; }));
  // While the request is held back, a 50 ms wait gives no exit code.
  EXPECT_FALSE(backend->wait_exit(std::chrono::milliseconds(50)));
  hold = false;
  // With hold cleared nothing prevents this request, so the loop ends with its code 0.
  app->request_exit(0);
  EXPECT_EQ(backend->wait_exit(), 0);
  auto requests = backend->exit_requests();
  // Each request is recorded with its code and whether the hook prevented it: 3 held back, then 0
  // let through.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, 3);
  EXPECT_TRUE(requests[0].prevented);
  EXPECT_EQ(requests[1].code, 0);
  EXPECT_FALSE(requests[1].prevented);
  // The hook saw ready, both requests and a final exit, in that order.
  EXPECT_EQ(kinds, (std::vector<RunEvent::Kind>{RunEvent::Kind::ready, RunEvent::Kind::exit_requested,
                                                RunEvent::Kind::exit_requested, RunEvent::Kind::exit}));
  // The loop is gone: a late request ends the process at once, without a run event.
  EXPECT_FALSE(backend->ended_process());
  // With no loop left, the request ends the process straight away with code 4, and no fifth run
  // event is added.
  app->request_exit(4);
  EXPECT_EQ(backend->ended_process(), 4);
  EXPECT_EQ(kinds.size(), 4u);
}

TEST(App, ATerminationSignalIsAnExitRequestWithCodeZeroMarkedAsSuch) {
  std::atomic<bool> hold = true;
  auto backend = TestBackend::make();
  auto app = Builder().build(test_context(), backend);
  ASSERT_TRUE(app);
  ASSERT_TRUE(backend->start(*app, [&](const App&, RunEvent& e) {
    if (e.kind == RunEvent::Kind::exit_requested && hold) e.prevent_exit();
  }));
  // A plain request, recorded first with from_signal false.
  app->request_exit(0);
  // A termination signal becomes an exit request with code 0, held back like any other while hold
  // is set.
  backend->send_termination_signal();
  ASSERT_TRUE(eventually([&] { return backend->exit_requests().size() == 2; }));
  hold = false;
  // The second signal comes after hold is cleared, so it ends the loop with 0.
  backend->send_termination_signal();
  EXPECT_EQ(backend->wait_exit(), 0);
  auto requests = backend->exit_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(requests[0].from_signal);
  // Entries 1 and 2 come from the two signals.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_TRUE(requests[i].from_signal) << i;
    EXPECT_EQ(requests[i].code, 0) << i;
  }
}

TEST(App, AWindowsShortcutsActOnlyInThatWindowAndMustParse) {
  RunningApp running{Builder()};
  int quits = 0;
  ASSERT_TRUE(running.app->build_window(
      {.label = "main", .url = allowed_page, .shortcuts = {{"CmdOrCtrl+Q", [&] { ++quits; }}}}));
  ASSERT_TRUE(running.app->build_window({.label = "other", .url = allowed_page}));
  // The press matches even though the key is lowercase and Ctrl is written instead of CmdOrCtrl;
  // press_shortcut reports whether a shortcut acted.
  EXPECT_TRUE(running.backend->press_shortcut("main", "Ctrl+q"));
  // An added Shift makes a different chord, so nothing acts.
  EXPECT_FALSE(running.backend->press_shortcut("main", "Ctrl+Shift+Q"));
  // The "other" window has no shortcuts, so the same chord does nothing there.
  EXPECT_FALSE(running.backend->press_shortcut("other", "Ctrl+Q"));
  EXPECT_EQ(quits, 1);

  // An accelerator ending in "+" has no key; the build fails and no window is left under the
  // label.
  auto bad = running.app->build_window({.label = "bad", .url = allowed_page, .shortcuts = {{"Ctrl+", [] {}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid accelerator \"Ctrl+\": no key");
  EXPECT_FALSE(running.app->window("bad"));
}

TEST(App, WindowsAreFoundByLabelAndCloseRequestsReachTheHook) {
  Builder builder;
  std::vector<std::string> closes;
  // The hook gets every window event; for "main" it cancels the close and hides the window
  // instead.
  builder.on_window_event([&](const App&, const Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    closes.push_back(window.label());
    if (window.label() == "main") {
      event.prevent_close();
      EXPECT_TRUE(window.hide());
    }
  });
  RunningApp running(std::move(builder));
  auto& app = *running.app;
  auto main = app.build_window({.label = "main", .url = allowed_page, .width = 1360, .height = 860,
                                .min_width = 960, .min_height = 640, .user_agent = "UA"});
  ASSERT_TRUE(main);
  ASSERT_TRUE(app.build_window({.label = "other", .url = allowed_page}));
  // A second window with a label already in use is refused.
  EXPECT_FALSE(app.build_window({.label = "main", .url = allowed_page}));
  EXPECT_FALSE(app.window("nope"));

  // close_window gives true here, where the hook kept the window, and false for "other", which
  // really closes and is then no longer found.
  EXPECT_TRUE(running.backend->close_window("main"));
  EXPECT_FALSE(main->visible());
  EXPECT_FALSE(running.backend->close_window("other"));
  EXPECT_FALSE(app.window("other"));
  EXPECT_EQ(closes, (std::vector<std::string>{"main", "other"}));

  // From a worker thread too.
  std::thread([&] {
    // Lookups and window calls also work from a thread other than the loop's.
    auto window = app.window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->unminimize());
    EXPECT_TRUE(window->set_focus());
  }).join();
  // The backend's record shows the worker's show and focus took effect and the build settings were
  // kept.
  auto record = running.backend->window("main");
  EXPECT_TRUE(record->visible);
  EXPECT_TRUE(record->focused);
  EXPECT_EQ(record->settings.user_agent, "UA");
  EXPECT_EQ(record->settings.min_width, 960);
}

TEST(App, EventsGoToEveryWindowOrToOneLabelFromAnyThread) {
  RunningApp running{Builder()};
  auto& app = *running.app;
  std::thread([&] {
    // emit goes to every window; emit_to names one label, and both may be called from any thread.
    EXPECT_TRUE(app.emit("vcam-status", {{"platform", "linux"}}));
    EXPECT_TRUE(app.emit_to("main", "tray-command", {{"action", "stop"}}));
  }).join();
  // Names with a space or with quotes and parentheses are refused and never recorded, so only two
  // events appear.
  EXPECT_FALSE(app.emit("bad name", nullptr));
  EXPECT_FALSE(app.emit("x\");alert(1);(\"", nullptr));
  auto events = running.backend->events();
  ASSERT_EQ(events.size(), 2u);
  // An event sent to every window is recorded with no target label.
  EXPECT_EQ(events[0], (EmittedEvent{std::nullopt, "vcam-status", {{"platform", "linux"}}}));
  EXPECT_EQ(events[1], (EmittedEvent{"main", "tray-command", {{"action", "stop"}}}));
}

TEST(App, ADialogsAnswerComesOnAThreadOfItsOwn) {
  RunningApp running{Builder()};
  auto& app = *running.app;
  // The promise carries both the answer and the thread that delivered it.
  std::promise<std::pair<bool, std::thread::id>> answered;
  std::thread::id main_thread;
  // Captures the loop thread's id for the comparison below.
  running.backend->run_on_main([&] { main_thread = std::this_thread::get_id(); });
  // show_message returns without waiting; the callback gets the answer later.
  app.show_message({.kind = MessageDialog::Kind::warning, .title = "Quit Pelmora?", .message = "m",
                    .buttons = std::pair{std::string("Quit"), std::string("Cancel")}},
                   [&](bool confirmed) { answered.set_value({confirmed, std::this_thread::get_id()}); });
  // The dialog is recorded asynchronously, so the test polls for it.
  ASSERT_TRUE(eventually([&] { return running.backend->dialogs().size() == 1; }));
  EXPECT_EQ(running.backend->dialogs()[0].dialog.title, "Quit Pelmora?");
  running.backend->answer_dialog(0, true);
  auto [confirmed, thread] = answered.get_future().get();
  EXPECT_TRUE(confirmed);
  // The answer arrives neither on the loop's thread nor on the thread that answered.
  EXPECT_NE(thread, main_thread);
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(App, ABlockingDialogWaitsForTheAnswerAndNeverOutlivesTheLoop) {
  RunningApp running{Builder()};
  auto& app = *running.app;
  // blocking_message is run on its own thread because it does not return until the dialog is
  // answered.
  auto first = std::async(std::launch::async, [&] { return app.blocking_message({.title = "Update"}); });
  ASSERT_TRUE(eventually([&] { return running.backend->dialogs().size() == 1; }));
  // After 20 ms it is still waiting for the answer.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  running.backend->answer_dialog(0, true);
  EXPECT_TRUE(first.get());

  auto second = std::async(std::launch::async, [&] { return app.blocking_message({.title = "Update"}); });
  ASSERT_TRUE(eventually([&] { return running.backend->dialogs().size() == 2; }));
  // Ending the loop while the second dialog is open releases its blocked caller, which then
  // returns false.
  app.request_exit(0);
  ASSERT_EQ(running.backend->wait_exit(), 0);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(second.get());
  // Once the loop is gone a worker's call fails at once.
  EXPECT_FALSE(app.emit("vcam-status", nullptr));
  EXPECT_FALSE(app.blocking_message({.title = "late"}));
}

TEST(App, TheTraysMenuIsReplacedFromAnyThreadAndItsChoicesArriveOnTheMainThread) {
  RunningApp running{Builder()};
  auto& app = *running.app;
  std::thread::id main_thread;
  running.backend->run_on_main([&] { main_thread = std::this_thread::get_id(); });
  std::vector<std::string> chosen;
  Menu menu;
  ASSERT_TRUE(menu.append({.id = "open", .text = "Open Pelmora"}));
  ASSERT_TRUE(menu.append({.id = "quit", .text = "Quit Pelmora", .accelerator = "CmdOrCtrl+Q"}));
  // Menu choices reach this callback on the loop's thread, which the check inside it confirms.
  auto tray = app.create_tray({.id = "main", .tooltip = "Pelmora", .menu = menu,
                               .on_menu_event = [&](const App&, const std::string& id) {
                                 EXPECT_EQ(std::this_thread::get_id(), main_thread);
                                 chosen.push_back(id);
                               }});
  ASSERT_TRUE(tray);
  // A second tray with an id already in use is refused, and an unknown id finds nothing.
  EXPECT_FALSE(app.create_tray({.id = "main"}));
  EXPECT_FALSE(app.tray("other"));

  Menu second;
  ASSERT_TRUE(second.append({.kind = MenuEntry::Kind::separator}));
  // set_menu from a worker waits until the loop has applied the menu, so the record already holds
  // it when the call returns.
  std::thread([&] {
    auto found = app.tray("main");
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->set_menu(second));
    // Finished before it returned.
    EXPECT_EQ(running.backend->trays()[0].menus.back(), second);
  }).join();
  // chosen is read right after the call without waiting, so the choice has been handled by the
  // time choose_tray_item returns.
  running.backend->choose_tray_item("main", "open");
  EXPECT_EQ(chosen, std::vector<std::string>{"open"});
  auto record = running.backend->trays()[0];
  // The tray record keeps every menu set on it, the first one followed by the replacement.
  EXPECT_EQ(record.menus.size(), 2u);
  EXPECT_EQ(record.menus[0], menu);
}

TEST(App, TheOpenerTakesOnlyWebMailAndPhoneAddresses) {
  RunningApp running{Builder()};
  auto& app = *running.app;
  // Only http, https, mailto and tel URLs are opened, and the scheme is matched without regard to
  // case.
  for (const char* url : {"https://x.example/a", "http://x.example", "mailto:a@b.example", "tel:+123", "HTTPS://X.example"})
    EXPECT_TRUE(app.open_url(url)) << url;
  // Every other scheme, a bare word and the empty string are refused and never reach the backend.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "quintell://localhost/", "x", "", "smb://h/s"})
    EXPECT_FALSE(app.open_url(url)) << url;
  // Accepted URLs are passed on unchanged, uppercase scheme included.
  EXPECT_EQ(running.backend->opened_urls(),
            (std::vector<std::string>{"https://x.example/a", "http://x.example", "mailto:a@b.example", "tel:+123",
                                      "HTTPS://X.example"}));
}

TEST(App, ASecondLaunchReachesTheHookAndASecondInstanceEndsWithZero) {
  std::vector<std::string> seen;
  Builder builder;
  // The hook gets the second launch's arguments and working directory; here the directory is
  // appended after them.
  builder.single_instance([&](const App&, std::vector<std::string> args, std::string dir) {
    seen = args;
    seen.push_back(dir);
  });
  RunningApp running(std::move(builder));
  running.backend->launch_second_instance({"pelmora", "--x"}, "/tmp");
  EXPECT_EQ(seen, (std::vector<std::string>{"pelmora", "--x", "/tmp"}));

  // With another instance already running, build fails and the process is ended with code 0.
  auto backend = TestBackend::make({.another_instance_running = true});
  Builder guarded;
  guarded.single_instance([](const App&, auto, auto) {});
  auto built = std::move(guarded).build(test_context(), backend);
  EXPECT_FALSE(built);
  EXPECT_EQ(backend->ended_process(), 0);
}

TEST(App, NewWindowRequestsGoToTheWindowsHandler) {
  RunningApp running{Builder()};
  std::vector<std::string> asked;
  ASSERT_TRUE(running.app->build_window(
      {.label = "main", .url = allowed_page, .on_new_window = [&](const std::string& url) { asked.push_back(url); }}));
  // A new-window request from the page goes to that window's on_new_window handler with the
  // requested URL.
  running.backend->request_new_window("main", "https://example.com/x");
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.com/x"});
}

TEST(App, TheConfigurationDirectoryIsTheIdentifierBelowTheConfigHome) {
  // config_dir is the configured identifier joined below config_home.
  RunningApp running(Builder(), {}, {.config_home = "/home/u/.config"});
  EXPECT_EQ(running.app->config_dir(), std::filesystem::path("/home/u/.config/io.quintell.desktop"));
}

}  // namespace
}  // namespace quintell::shell::testing
