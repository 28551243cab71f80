// Closing the main window, quitting with and without a session, the leave before the end, a
// second launch and requests for new windows.
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "app_fixture.h"

namespace quintell::desktop::testing {
namespace {

namespace fs = std::filesystem;

// The notice shown on a close while a tray host is present.
const std::string notice_text =
    "Pelmora is still running, so your session and Pelmora Camera keep working.\n\nUse the Pelmora icon in the system "
    "tray to open it again or to quit.";

// Each test gets a configuration home in the temp directory, named by process id, emptied before
// and after so the marker of one test never reaches the next.
class ExitTest : public ::testing::Test {
 protected:
  ExitTest() {
    // QUIT_CONFIRMED is global and outlives each DesktopApp. A confirmed quit left over from an
    // earlier test would skip the quit question.
    QUIT_CONFIRMED = false;  // each test starts as a fresh process would
    fs::remove_all(home);
    fs::create_directories(home);
  }
  ~ExitTest() override { fs::remove_all(home); }

  AppOptions options() { return {.backend = {.config_home = home}}; }
  // The close notice is shown only while this path is absent.
  fs::path marker() const { return home / "io.quintell.desktop" / "closed-once"; }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const fs::path home = fs::temp_directory_path() / ("pelmora-exit-" + std::to_string(::getpid()));
};

// The main window's close is held back and the window is hidden. The marker is written as "1" and
// one information notice appears, with no buttons and no parent.
TEST_F(ExitTest, FirstCloseHidesWritesTheMarkerAndShowsTheNoticeOnce) {
  DesktopApp desktop(options());
  EXPECT_TRUE(desktop.backend->close_window("main"));
  EXPECT_FALSE(desktop.backend->window("main")->visible);
  EXPECT_EQ(read(marker()), "1");
  auto dialogs = desktop.backend->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.kind, shell::MessageDialog::Kind::info);
  EXPECT_EQ(dialogs[0].dialog.title, "Pelmora is still running");
  EXPECT_EQ(dialogs[0].dialog.message, notice_text);
  EXPECT_FALSE(dialogs[0].dialog.buttons);
  EXPECT_EQ(dialogs[0].dialog.parent, std::nullopt) << "the notice outlives the hidden window";

  // After reopening from the tray, a second close finds the marker and shows no second notice.
  desktop.backend->choose_tray_item("main", "open");
  EXPECT_TRUE(desktop.backend->close_window("main"));
  EXPECT_FALSE(desktop.backend->window("main")->visible);
  EXPECT_EQ(desktop.backend->dialogs().size(), 1u);
}

// Only the marker's existence is checked, so a directory at that path also suppresses the notice.
TEST_F(ExitTest, AMarkerThatIsADirectoryCountsAsPresent) {
  fs::create_directories(marker());
  DesktopApp desktop(options());
  EXPECT_TRUE(desktop.backend->close_window("main"));
  EXPECT_FALSE(desktop.backend->window("main")->visible);
  EXPECT_TRUE(desktop.backend->dialogs().empty());
}

// With a file where the directory should be, no marker can be written, so each of the three closes
// shows the notice.
TEST_F(ExitTest, AnUnwritableDirectoryShowsTheNoticeOnEveryClose) {
  // The configuration home is a file, so the directory cannot be made (root ignores modes).
  std::ofstream(home / "file") << "x";
  auto opts = options();
  opts.backend.config_home = home / "file";
  DesktopApp desktop(opts);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(desktop.backend->close_window("main"));
  EXPECT_EQ(desktop.backend->dialogs().size(), 3u);
  // The failed write leaves nothing behind inside the file's path.
  EXPECT_FALSE(fs::exists(home / "file" / "io.quintell.desktop"));
}

// Without a tray host the window is minimised instead of hidden, because the tray icon would not
// be shown. The notice names the window list and Ctrl+Q instead.
TEST_F(ExitTest, WithoutATrayHostTheWindowIsMinimisedAndTheNoticeSaysWhere) {
  auto opts = options();
  opts.backend.tray_host_present = false;
  DesktopApp desktop(opts);
  EXPECT_TRUE(desktop.backend->close_window("main"));
  auto window = desktop.backend->window("main");
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->minimized);
  auto dialogs = desktop.backend->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].dialog.message,
            "Pelmora is still running, so your session and Pelmora Camera keep working.\n\nUse the Pelmora icon in the "
            "window list to open it again, and Ctrl+Q in its window to quit.");
  EXPECT_EQ(dialogs[0].dialog.parent, std::nullopt) << "a dialog of the minimised window would go with it";

  // A later close with a tray host hides it as usual; the user gets it back from the tray.
  desktop.backend->set_tray_host_present(true);
  desktop.backend->choose_tray_item("main", "open");
  EXPECT_FALSE(desktop.backend->window("main")->minimized);
  EXPECT_TRUE(desktop.backend->close_window("main"));
  EXPECT_FALSE(desktop.backend->window("main")->visible);
}

// A false result means the close went ahead; only "main" is held back. No notice is shown and no
// marker is written.
TEST_F(ExitTest, OtherWindowsAreLeftToTheShell) {
  DesktopApp desktop(options());
  desktop.backend->run_on_main([&] { ASSERT_TRUE(desktop.app->build_window({.label = "other", .url = page})); });
  EXPECT_FALSE(desktop.backend->close_window("other"));
  EXPECT_TRUE(desktop.backend->dialogs().empty());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ExitTest, QuitWithoutASessionLeavesTheRoomAndEndsWithZero) {
  // Only the exact status "live" counts as a running session here. No report, "off" and "Live" all
  // quit at once, with no question.
  for (const char* status : {"", "off", "Live"}) {
    DesktopApp desktop(options());
    if (*status) report(desktop, status);
    ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
    const auto clears = desktop.sink->clears();

    // The time from the quit request to the loop ending is printed for information only and is not
    // asserted.
    const auto asked = std::chrono::steady_clock::now();
    desktop.backend->choose_tray_item("main", "quit");
    ASSERT_EQ(desktop.backend->wait_exit(), 0) << status;
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "quit to end of loop with a joined room: "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";

    EXPECT_TRUE(desktop.rooms->last_room()->closed());
    // The leave cleared the camera output at least once more before the exit.
    EXPECT_GT(desktop.sink->clears(), clears);
    EXPECT_EQ(desktop.state->vcam.current_status(), vcam::VcamStatus::idle());
    EXPECT_TRUE(desktop.backend->dialogs().empty());
  }
}

// With a live session, the quit request is held back and a warning asks to confirm. The question
// is parented to the main window, which is shown and focused so the question is seen.
TEST_F(ExitTest, QuitDuringASessionAsksAndOnlyQuitEndsIt) {
  DesktopApp desktop(options());
  report(desktop, "live");
  ASSERT_TRUE(desktop.backend->close_window("main"));  // hidden, first notice
  ASSERT_EQ(desktop.backend->dialogs().size(), 1u);

  // The tray's request reaches the run-event callback through the event loop.
  desktop.backend->choose_tray_item("main", "quit");
  ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == 2; }));
  auto dialogs = desktop.backend->dialogs();
  const auto& question = dialogs[1].dialog;
  EXPECT_EQ(question.kind, shell::MessageDialog::Kind::warning);
  EXPECT_EQ(question.title, "Quit Pelmora?");
  EXPECT_EQ(question.message,
            "Your session is still running. Quitting Pelmora ends it, and Pelmora Camera goes back to the placeholder.");
  EXPECT_EQ(question.buttons, (std::pair<std::string, std::string>{"Quit", "Cancel"}));
  EXPECT_EQ(question.parent, "main");
  auto window = desktop.backend->window("main");
  EXPECT_TRUE(window->visible && window->focused);
  ASSERT_EQ(desktop.backend->exit_requests().size(), 1u);
  EXPECT_TRUE(desktop.backend->exit_requests()[0].prevented);

  // "Cancel" keeps everything running; "quit" asks again.
  desktop.backend->answer_dialog(1, false);
  EXPECT_FALSE(desktop.backend->wait_exit(100ms));
  EXPECT_FALSE(QUIT_CONFIRMED);
  // Two quick quits open two questions, at indices 2 and 3.
  desktop.backend->choose_tray_item("main", "quit");
  desktop.backend->choose_tray_item("main", "quit");
  ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == 4; }));

  // Two questions open: "Cancel" in one leaves the other open, "Quit" there ends it.
  desktop.backend->answer_dialog(2, false);
  EXPECT_FALSE(desktop.backend->wait_exit(100ms));
  // Quit in either open question sets QUIT_CONFIRMED, and the exit request that follows goes
  // through.
  desktop.backend->answer_dialog(3, true);
  EXPECT_EQ(desktop.backend->wait_exit(), 0);
  EXPECT_TRUE(QUIT_CONFIRMED);
  auto requests = desktop.backend->exit_requests();
  // The four requests are the first quit, the two later quits and the final exit after Quit, which
  // is not held back.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests.back().prevented);
  EXPECT_EQ(requests.back().code, 0);
}

TEST_F(ExitTest, CtrlQInTheMainWindowIsTheTraysQuitWithOrWithoutATrayHost) {
  for (bool tray_host : {true, false}) {
    SCOPED_TRACE(tray_host ? "with a tray host" : "without a tray host");
    QUIT_CONFIRMED = false;
    auto opts = options();
    opts.backend.tray_host_present = tray_host;
    {
      DesktopApp desktop(opts);
      ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
      // The test backend matches "Ctrl+Q" to the window's "CmdOrCtrl+Q" shortcut, which runs the
      // tray's quit handler.
      ASSERT_TRUE(desktop.backend->press_shortcut("main", "Ctrl+Q"));
      ASSERT_EQ(desktop.backend->wait_exit(), 0);
      EXPECT_TRUE(desktop.rooms->last_room()->closed());
      EXPECT_TRUE(desktop.backend->dialogs().empty());
    }
    DesktopApp desktop(opts);
    report(desktop, "live");
    ASSERT_TRUE(desktop.backend->close_window("main"));  // hidden or minimised
    const auto notices = desktop.backend->dialogs().size();
    ASSERT_TRUE(desktop.backend->press_shortcut("main", "Ctrl+Q"));
    ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == notices + 1; }));
    EXPECT_EQ(desktop.backend->dialogs()[notices].dialog.title, "Quit Pelmora?");
    auto window = desktop.backend->window("main");
    // The question brings the window back un-minimised and focused, whether it was hidden or
    // minimised.
    EXPECT_TRUE(window->visible && !window->minimized && window->focused);
    desktop.backend->answer_dialog(notices, true);
    EXPECT_EQ(desktop.backend->wait_exit(), 0);
  }
}

// A termination signal ends with code 0 after the room is left. It never asks, even when a quit
// question is already open, and it leaves QUIT_CONFIRMED unset.
TEST_F(ExitTest, ASignalEndsWithZeroAfterTheLeaveWithoutAsking) {
  struct Case {
    const char* name;
    const char* status;      // the page's report; empty: none
    bool question_open;      // a quit question waits for an answer when the signal comes
  };
  const Case cases[] = {
      {"no report", "", false},
      {"live session", "live", false},
      {"live session with the question open", "live", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopApp desktop(options());
    if (*c.status) report(desktop, c.status);
    ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
    if (c.question_open) {
      desktop.backend->choose_tray_item("main", "quit");
      ASSERT_TRUE(eventually([&] { return desktop.backend->dialogs().size() == 1; }));
    }
    const auto dialogs = desktop.backend->dialogs().size();
    const auto clears = desktop.sink->clears();

    desktop.backend->send_termination_signal();
    ASSERT_EQ(desktop.backend->wait_exit(), 0);
    EXPECT_TRUE(desktop.rooms->last_room()->closed());
    EXPECT_GT(desktop.sink->clears(), clears);
    EXPECT_EQ(desktop.state->vcam.current_status(), vcam::VcamStatus::idle());
    EXPECT_EQ(desktop.backend->dialogs().size(), dialogs) << "nobody is asked";
    EXPECT_FALSE(QUIT_CONFIRMED);
    auto requests = desktop.backend->exit_requests();
    ASSERT_FALSE(requests.empty());
    // The last exit request is marked as coming from the signal and is not held back.
    EXPECT_TRUE(requests.back().from_signal && !requests.back().prevented);
  }
}

// With QUIT_CONFIRMED already set, a quit during any reported session is not held back and asks
// nothing.
TEST_F(ExitTest, AfterQuitWasChosenNoRequestIsHeldBack) {
  QUIT_CONFIRMED = true;
  DesktopApp desktop(options());
  report(desktop, "backstage");
  desktop.backend->choose_tray_item("main", "quit");
  EXPECT_EQ(desktop.backend->wait_exit(), 0);
  EXPECT_TRUE(desktop.backend->dialogs().empty());
}

// leave_room_for_exit waits only up to the given time. While the camera output's clear is blocked
// it gives up after 200 ms and logs; once the gate opens, the leave finishes within 5 s.
TEST_F(ExitTest, TheLeaveBeforeTheEndIsBounded) {
  DesktopApp desktop(options());
  ASSERT_TRUE(desktop.call("vcam_start", {{"wsUrl", "ws://a"}, {"token", "t"}}).ok);
  // A leave that never finishes: the camera output is not cleared until the gate opens.
  std::mutex gate;
  std::unique_lock hold(gate);
  desktop.sink->on_call([&](const vcam::testing::SinkCall& call) {
    // Each clear waits on the held gate, so the leave cannot finish until the gate is unlocked.
    if (call.kind == vcam::testing::SinkCall::Kind::clear) std::lock_guard wait(gate);
  });

  EXPECT_FALSE(leave_room_for_exit(*desktop.app, 200ms));
  EXPECT_THAT(desktop.capture.messages("quintell_desktop"),
              ::testing::Contains("vcam: leaving the room took longer than 200 ms; quitting without waiting"));
  hold.unlock();
  EXPECT_TRUE(leave_room_for_exit(*desktop.app, 5s));
}

// A second launch only shows, focuses and un-minimises the main window. Its arguments open no URL,
// and it adds no window and no tray.
TEST(SecondInstance, BringsTheWindowBackAndIgnoresTheArguments) {
  DesktopApp desktop;
  ASSERT_TRUE(desktop.backend->close_window("main"));
  desktop.backend->launch_second_instance({"pelmora", "--open", "https://elsewhere.example/"}, "/tmp");
  auto windows = desktop.backend->windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows[0].visible && windows[0].focused && !windows[0].minimized);
  EXPECT_TRUE(desktop.backend->opened_urls().empty());
  EXPECT_EQ(desktop.backend->trays().size(), 1u);
}

// Every new-window request goes to the URL opener and no window is built; the file: URL is dropped
// by the opener.
TEST(NewWindow, GoesToTheUrlOpenerAndNeverOpensAWindow) {
  DesktopApp desktop;
  for (const char* url : {"https://docs.example/help", "mailto:help@example.com", "file:///etc/passwd"})
    desktop.backend->request_new_window("main", url);
  // The opener itself passes only http, https, mailto and tel on.
  EXPECT_EQ(desktop.backend->opened_urls(),
            (std::vector<std::string>{"https://docs.example/help", "mailto:help@example.com"}));
  EXPECT_EQ(desktop.backend->windows().size(), 1u);
}

}  // namespace
}  // namespace quintell::desktop::testing
