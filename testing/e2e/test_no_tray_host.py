"""A desktop without a tray host (no StatusNotifierWatcher on the session bus, or one that reports
no host): closing the window minimises it instead of hiding it, so the user is never left with
an invisible program, and the user gets it back from the window list."""
import unittest

from base import AppTest
from desktop import (TrayHost, activate, close_window, dialog_texts, main_window, press, shown, titled, wait_dialog,
                     window_state)
from e2e import Home, wait_until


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
                text = next(label for label in notice["labels"] if "keep working" in label)
                self.assertTrue(text.startswith("Pelmora is still running, so your session and Pelmora Camera "
                                                "keep working.\n\nUse the Pelmora icon in "), text)
                self.assertNotIn("system tray", text)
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


if __name__ == "__main__":
    unittest.main()
