"""A desktop without a tray host (no StatusNotifierWatcher on the session bus, or one that reports
no host): closing the window minimises it instead of hiding it, so the user is never left with
an invisible program, the user gets it back from the window list, and Ctrl+Q in the window quits."""
import unittest

from base import AppTest
from desktop import (TrayHost, activate, close_window, dialog_texts, main_window, press, press_keys, shown, titled,
                     transient_for, wait_dialog, window_state, window_titled)
from e2e import Home, wait_until

NOTICE = ("Pelmora is still running, so your session and Pelmora Camera keep working.\n\n"
          "Use the Pelmora icon in the window list to open it again, and Ctrl+Q in its window to quit.")
QUESTION = ("Your session is still running. Quitting Pelmora ends it, "
            "and Pelmora Camera goes back to the placeholder.")
LIVE = {"status": "live", "busy": False, "activePersonaId": None, "personas": []}


class NoTrayHostTest(AppTest):
    window_manager = True

    def test_close_minimises_and_the_user_gets_it_back(self):
        home = Home()
        app, run = self.start(home=home)
        window = main_window(app.pid)
        for close in range(2):
            close_window(window)
            wait_until(lambda: window_state(window) == "iconic", "the window to be minimised")
            if close == 0:
                notice = dialog_texts(wait_dialog("Pelmora Camera keep working")[0])
                self.assertTrue(titled(app.pid, "Pelmora is still running"))
                self.assertIn(NOTICE, notice["labels"])
                # A notice attached to the minimised window would be minimised with it.
                self.assertIsNone(transient_for(window_titled(app.pid, "Pelmora is still running")))
                press(wait_dialog("Pelmora Camera keep working")[0], notice["buttons"][0])
                self.assertEqual(home.marker.read_text(), "1")
            # What a click in the window list does.
            activate(window)
            wait_until(lambda: window_state(window) == "normal" and shown(app.pid), "the window back")
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")

    def test_a_watcher_that_reports_no_host_is_no_tray_host(self):
        # A panel that has gone can leave its watcher on the bus: nothing would show the icon.
        watcher = TrayHost(self.logs, host=False)
        self.addCleanup(watcher.stop)
        app, _ = self.start(home=self.home_without_notice())
        window = main_window(app.pid)
        close_window(window)
        wait_until(lambda: window_state(window) == "iconic", "the window to be minimised")

    def test_ctrl_q_quits_and_asks_first_during_a_session(self):
        app, run = self.start(home=self.home_without_notice())
        self.assertEqual(self.page.answer_to(run, self.page.step(run, "start-camera", room="no-tray"))["kind"], "answer")
        self.page.call(run, "tray_update", {"state": LIVE})
        window = main_window(app.pid)
        close_window(window)
        wait_until(lambda: window_state(window) == "iconic", "the window to be minimised")
        activate(window)

        press_keys(window, "ctrl+q")
        question = wait_dialog(QUESTION)[0]
        self.assertTrue(shown(app.pid))
        self.assertEqual(transient_for(window_titled(app.pid, "Quit Pelmora?")), window)
        press(question, "Cancel")
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")
        self.assertTrue(app.running())

        self.page.call(run, "tray_update", {"state": {**LIVE, "status": "off"}})
        press_keys(window, "ctrl+q")
        self.assertEqual(app.wait_exit(30), 0)
        stats = self.room.stats("no-tray")
        self.assertEqual(stats["leaves"]["pelmora"], 1)
        self.assertEqual(self.room.participants("no-tray"), [])


if __name__ == "__main__":
    unittest.main()
