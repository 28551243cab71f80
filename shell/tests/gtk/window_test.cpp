// Windows on GTK: a close that the hook holds back, a close that it lets through, the window
// operations from a worker thread, native message dialogs and the URL opener.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>

#include "gui_app.h"
#include "quintell/testing/eventually.h"

namespace quintell::shell::testing {
namespace {

using quintell::testing::eventually;

// Closes a window as its close button does.
void close_window(gtk::GtkBackend& backend, const char* label) {
  backend.on_main([&] {
    auto* view = backend.web_view(label);
    if (view) gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    return true;
  });
}

TEST(Windows, ACloseHeldBackKeepsTheWindowAndOneLetThroughDestroysIt) {
  std::vector<std::string> closes;
  Builder builder;
  builder.on_window_event([&](const App&, const Window& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    closes.push_back(window.label());
    if (window.label() != "main") return;
    event.prevent_close();
    EXPECT_TRUE(window.hide());
  });
  bool hidden = false, shown = false, other_built = false, other_gone = false;
  run_page(std::move(builder), 0, {.label = "main", .url = "quintell://localhost/", .title = "main"},
           [&](const App& app, gtk::GtkBackend& backend) {
             close_window(backend, "main");
             auto main = app.window("main");
             hidden = main && !main->visible();
             shown = main && main->show() && main->unminimize() && main->set_focus() && main->visible();
             other_built = app.build_window({.label = "other", .url = "quintell://localhost/", .title = "other"}).has_value();
             close_window(backend, "other");
             other_gone = !app.window("other");
           });
  EXPECT_EQ(closes, (std::vector<std::string>{"main", "other"}));
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(other_built);
  EXPECT_TRUE(other_gone);
}

// Answers a message dialog as a person would, through the accessibility tree: finds the
// dialog by its text and presses the button with `button`'s label.
bool press(const std::string& text, const std::string& button) {
  auto command = fmt::format("timeout 30 /usr/bin/python3 {}/press_dialog_button.py '{}' '{}'", QUINTELL_TEST_DIR, text, button);
  return std::system(command.c_str()) == 0;
}

TEST(Windows, MessageDialogsAnswerOffTheMainThreadAndBlockingOnesWaitForTheUser) {
  std::promise<std::pair<bool, bool>> notice, question;
  bool blocking = false, pressed_notice = false, pressed_quit = false, pressed_update = false;
  run_page(Builder(), 0, {.label = "main", .url = "quintell://localhost/", .title = "main"},
           [&](const App& app, gtk::GtkBackend& backend) {
             app.show_message({.title = "Pelmora is still running", .message = "Still running."},
                              [&](bool ok) { notice.set_value({ok, backend.on_main_thread()}); });
             pressed_notice = press("Still running.", "OK");
             app.show_message({.kind = MessageDialog::Kind::warning, .title = "Quit Pelmora?", .message = "Quit now?",
                               .buttons = std::pair{std::string("Quit"), std::string("Cancel")}},
                              [&](bool ok) { question.set_value({ok, backend.on_main_thread()}); });
             pressed_quit = press("Quit now?", "Cancel");
             auto answer = std::async(std::launch::async, [&] {
               return app.blocking_message({.title = "Update", .message = "Install it?",
                                            .buttons = std::pair{std::string("Update now"), std::string("Later")}});
             });
             pressed_update = press("Install it?", "Update now");
             blocking = answer.get();
           });
  ASSERT_TRUE(pressed_notice && pressed_quit && pressed_update) << "a dialog or its button was not found";
  auto [notice_ok, notice_on_main] = notice.get_future().get();
  EXPECT_TRUE(notice_ok);
  EXPECT_FALSE(notice_on_main);
  auto [quit_ok, quit_on_main] = question.get_future().get();
  EXPECT_FALSE(quit_ok);
  EXPECT_FALSE(quit_on_main);
  EXPECT_TRUE(blocking);
}

// The first termination signal reaches the run-event hook as an exit request; meanwhile the
// signals have their default action again, so a second one would end the process at once.
TEST(Windows, ATerminationSignalIsAnExitRequestAndASecondOneEndsTheProcess) {
  auto backend = gui_backend();
  auto app = Builder().build(gui_context(0), backend);
  ASSERT_TRUE(app);
  std::optional<RunEvent> requested;
  bool defaults_meanwhile = true;
  std::promise<void> ended;
  std::thread deadline;
  auto code = run_loop(*app, [&](const App& app, RunEvent& event) {
    if (event.kind == RunEvent::Kind::ready) {
      // Should the signal go astray, the test ends with 7 instead of waiting for ever.
      deadline = std::thread([app, done = ended.get_future()] {
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) app.request_exit(7);
      });
      std::raise(SIGHUP);
    }
    if (event.kind == RunEvent::Kind::exit_requested) {
      requested = event;
      for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        defaults_meanwhile &= action.sa_handler == SIG_DFL;
      }
    }
  });
  ended.set_value();
  deadline.join();
  EXPECT_EQ(code.value_or(-1), 0);
  ASSERT_TRUE(requested);
  EXPECT_TRUE(requested->from_signal);
  EXPECT_EQ(requested->code, 0);
  EXPECT_TRUE(defaults_meanwhile);
}

// The system's default handler for web addresses is a recorder here: GIO finds it through the
// XDG directories, as it finds a browser on a desktop.
TEST(Windows, TheOpenerHandsAddressesToTheDefaultHandler) {
  char home[] = "/tmp/shell-opener-XXXXXX";
  ASSERT_TRUE(mkdtemp(home));
  std::filesystem::path dir(home);
  std::filesystem::create_directories(dir / "data/applications");
  std::filesystem::create_directories(dir / "config");
  auto record = dir / "opened.txt";
  std::ofstream(dir / "record.sh") << "#!/bin/sh\necho \"$1\" >> " << record.string() << "\n";
  std::filesystem::permissions(dir / "record.sh", std::filesystem::perms::owner_all);
  std::ofstream(dir / "data/applications/recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << (dir / "record.sh").string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
  std::ofstream(dir / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n"
         "x-scheme-handler/mailto=recorder.desktop\nx-scheme-handler/tel=recorder.desktop\n";
  g_setenv("XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);

  auto lines = [&] {
    std::ifstream in(record);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  bool refused = false;
  run_page(Builder(), 0, {}, [&](const App& app, gtk::GtkBackend&) {
    EXPECT_TRUE(app.open_url("https://example.com/a?b=c"));
    eventually([&] { return lines().size() == 1; }, std::chrono::seconds(10));
    EXPECT_TRUE(app.open_url("mailto:someone@example.com"));
    eventually([&] { return lines().size() == 2; }, std::chrono::seconds(10));
    refused = !app.open_url("file:///etc/passwd");
  });
  EXPECT_EQ(lines(), (std::vector<std::string>{"https://example.com/a?b=c", "mailto:someone@example.com"}));
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace quintell::shell::testing
