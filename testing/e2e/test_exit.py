"""Closing the window hides it (the first time with a notice), and quitting leaves the room and
ends the program, asking first while a session runs. Dialogs are read and answered through the
accessibility bus, as a person's screen reader or hand would."""
import signal
import time
import unittest
from pathlib import Path

from base import AppTest
from desktop import (close_window, dialog_texts, dialogs, main_window, press, press_keys, shown, titled,
                     transient_for, wait_dialog, window_titled)
from e2e import Home, wait_until

NOTICE = ("Pelmora is still running, so your session and Pelmora Camera keep working.\n\n"
          "Use the Pelmora icon in the system tray to open it again or to quit.")
QUESTION = ("Your session is still running. Quitting Pelmora ends it, "
            "and Pelmora Camera goes back to the placeholder.")
LIVE = {"status": "live", "busy": False, "activePersonaId": None, "personas": []}


class ExitTest(AppTest):
    window_manager = True
    tray_host = True

    def start_streaming(self, room):
        """The program with the page's camera streaming the persona of `room`."""
        app, run = self.start()
        self.room.publish(room)
        self.assertEqual(self.page.answer_to(run, self.page.step(run, "start-camera", room=room))["kind"], "answer")
        wait_until(lambda: any(p["vcam"]["state"] == "streaming" for p in self.page.events(run, "vcam-status")),
                   "the persona to stream")
        return app, run

    def close_and_wait_hidden(self, app):
        close_window(main_window(app.pid))
        wait_until(lambda: not shown(app.pid), "the window to hide")

    def bring_back(self, app):
        self.tray.click("Open Pelmora")
        wait_until(lambda: shown(app.pid), "the window to come back")

    def notices_until_the_question(self, run):
        """Reports a live session and asks to quit: the question comes after any notice that the
        closes before it opened (dialogs open on the main thread in order), so counting notices
        once the question is up needs no waiting for something that should not happen."""
        self.page.call(run, "tray_update", {"state": LIVE})
        self.tray.click("Quit Pelmora")
        question = wait_dialog(QUESTION)[0]
        count = len(dialogs("Pelmora Camera keep working"))
        press(question, "Cancel")
        return count

    def test_close_notice(self):
        fresh = Home()
        marker_is_a_folder = Home()
        marker_is_a_folder.marker.mkdir(parents=True)
        unwritable = Home()
        (unwritable.path / "not-a-folder").write_text("")
        cases = [
            # (name, home, configuration folder override, notices on the first and the second close)
            ("first close for a user", fresh, None, (1, 0)),
            ("marker is a folder", marker_is_a_folder, None, (0, 0)),
            ("configuration folder cannot be made", unwritable, unwritable.path / "not-a-folder/config", (1, 1)),
        ]
        for name, home, config, notices in cases:
            with self.subTest(name):
                env = {"XDG_CONFIG_HOME": str(config)} if config else {}
                app, run = self.start(home=home, env=env, name=f"close-{name.split()[0]}")
                for close, expected in enumerate(notices):
                    self.close_and_wait_hidden(app)
                    if expected:
                        notice = wait_dialog("Pelmora Camera keep working")[0]
                        texts = dialog_texts(notice)
                        self.assertTrue(titled(app.pid, "Pelmora is still running"))
                        self.assertIn(NOTICE, texts["labels"])
                        self.assertEqual(len(texts["buttons"]), 1)
                        self.assertIn(texts["buttons"][0], ("OK", "_OK"))
                        self.assertIsNone(transient_for(window_titled(app.pid, "Pelmora is still running")))
                        press(notice, texts["buttons"][0])
                    if close == 0 and name == "first close for a user":
                        self.assertEqual(home.marker.read_text(), "1")
                    self.bring_back(app)
                    self.assertEqual(self.notices_until_the_question(run), 0)
                if name == "marker is a folder":
                    self.assertTrue(home.marker.is_dir())
                app.stop()

    def test_quit_without_a_session_leaves_the_room_and_ends_with_0(self):
        app, run = self.start_streaming("quit")
        self.page.call(run, "tray_update", {"state": {**LIVE, "status": "off"}})
        asked = time.monotonic()
        self.tray.click("Quit Pelmora")
        self.assertEqual(app.wait_exit(30), 0)
        print(f"\nquit with a joined room: {1000 * (time.monotonic() - asked):.0f} ms from the click to the end")
        stats = self.room.stats("quit")
        self.assertEqual(stats["leaves"]["pelmora"], 1)
        self.assertTrue(stats["leaveRequests"]["pelmora"], "the application asked to leave")
        self.assertEqual(self.room.participants("quit"), [])

    def test_quit_during_a_session_asks_first(self):
        app, run = self.start(home=self.home_without_notice())
        self.page.call(run, "tray_update", {"state": LIVE})
        self.close_and_wait_hidden(app)

        self.tray.click("Quit Pelmora")
        question = wait_dialog(QUESTION)[0]
        texts = dialog_texts(question)
        self.assertEqual(texts["buttons"], ["Quit", "Cancel"])
        self.assertTrue(titled(app.pid, "Quit Pelmora?"))
        self.assertIn(QUESTION, texts["labels"])
        self.assertTrue(shown(app.pid), "the window comes to the front with the question")
        self.assertEqual(transient_for(window_titled(app.pid, "Quit Pelmora?")), main_window(app.pid))
        press(question, "Cancel")
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")
        self.assertTrue(app.running())

        # Two questions: cancelling one leaves the other, and "Quit" in it ends the program.
        self.tray.click("Quit Pelmora")
        self.tray.click("Quit Pelmora")
        first, second = wait_dialog(QUESTION, count=2)
        press(first, "Cancel")
        wait_until(lambda: len(dialogs(QUESTION)) == 1, "one question left")
        self.assertTrue(app.running())
        press(dialogs(QUESTION)[0], "Quit")
        self.assertEqual(app.wait_exit(30), 0)

    def assert_left(self, room):
        stats = self.room.stats(room)
        self.assertEqual(stats["leaves"]["pelmora"], 1)
        self.assertTrue(stats["leaveRequests"]["pelmora"], "the application asked to leave")
        self.assertEqual(self.room.participants(room), [])

    def test_ctrl_q_in_the_window_is_the_trays_quit(self):
        app, run = self.start_streaming("ctrl-q")
        self.page.call(run, "tray_update", {"state": LIVE})
        press_keys(main_window(app.pid), "ctrl+q")
        question = wait_dialog(QUESTION)[0]
        self.assertEqual(dialog_texts(question)["buttons"], ["Quit", "Cancel"])
        press(question, "Quit")
        self.assertEqual(app.wait_exit(30), 0)
        self.assert_left("ctrl-q")

    def test_a_signal_leaves_the_room_and_ends_with_0_without_asking(self):
        # During a session: nobody is there to answer the question, so none is asked.
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            name = signal.Signals(number).name
            with self.subTest(name):
                room = f"signal-{name.lower()}"
                app, run = self.start_streaming(room)
                self.page.call(run, "tray_update", {"state": LIVE})
                sent = time.monotonic()
                app.process.send_signal(number)
                self.assertEqual(app.wait_exit(30), 0)
                print(f"\n{name} with a joined room: {1000 * (time.monotonic() - sent):.0f} ms to the end")
                self.assertIn(f"{name} received: quitting", app.log())
                self.assert_left(room)

    def test_a_second_signal_during_the_exit_ends_the_program_at_once(self):
        app, run = self.start_streaming("signal-twice")
        self.room.pause()  # the leave now waits for its bound
        try:
            app.process.send_signal(signal.SIGTERM)
            app.wait_log("SIGTERM received: quitting")
            app.process.send_signal(signal.SIGTERM)
            # After the leave's 5 s bound the program would end with 0: the code tells the two apart,
            # however slowly a busy machine lets the process go.
            self.assertEqual(app.wait_exit(30), -signal.SIGTERM, "ended by the second signal, not after the leave")
        finally:
            self.room.resume()

    def test_quit_is_bounded_when_the_room_server_hangs(self):
        app, run = self.start_streaming("hang")
        self.room.pause()
        try:
            asked = time.monotonic()
            self.tray.click("Quit Pelmora")
            # The leave is bounded at 5 s; the rest is the process's own ending.
            self.assertEqual(app.wait_exit(12), 0)
            print(f"\nquit with a room server that hangs: {1000 * (time.monotonic() - asked):.0f} ms")
        finally:
            self.room.resume()


if __name__ == "__main__":
    unittest.main()
