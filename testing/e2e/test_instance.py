"""One instance with one window: a second launch brings the running window back and ends, with
and without a session bus; pages that ask for new windows get the system browser instead."""
import unittest

from base import AppTest
from desktop import click_in_window, close_window, main_window, main_windows, shown, windows
from e2e import Pelmora, wait_until


class InstanceTest(AppTest):
    window_manager = True
    tray_host = True

    def test_second_launch(self):
        for bus in ("session bus", "no session bus"):
            with self.subTest(bus):
                # With no bus at all: no address, and no dbus-launch to start one.
                env = {"DBUS_SESSION_BUS_ADDRESS": None} if bus == "no session bus" else {}
                home = self.home_without_notice()
                registered = len(self.tray.registrations())
                app, run = self.start(home=home, env=env, name=f"first-{len(env)}")
                close_window(main_window(app.pid))
                wait_until(lambda: not shown(app.pid), "the window to hide")

                second = Pelmora(home, self.page.url(run), self.logs, env=env, args=["--new-window", "x"],
                                 name=f"second-{len(env)}")
                self.addCleanup(second.stop)
                self.assertEqual(second.wait_exit(30), 0)
                wait_until(lambda: shown(app.pid), "the running window to come back")
                self.assertEqual(main_windows(), windows(app.pid, visible_only=True))
                self.assertEqual(len(main_windows()), 1)
                if not env:
                    self.assertEqual(len(self.tray.registrations()), registered + 1, "one tray icon")
                # The page was not reloaded: one load only.
                self.assertEqual([e for e in self.page.entries(run) if e["kind"] == "loaded"][1:], [])
                app.stop()

    def test_new_windows_go_to_the_system_browser(self):
        app, run = self.start(home=self.home_without_notice())
        window = main_window(app.pid)
        cases = [
            ("a target=_blank link", {"url": "https://example.com/blank", "target": "_blank"}, "https://example.com/blank"),
            ("window.open", {"url": "https://example.com/open", "mode": "script"}, "https://example.com/open"),
            ("a mail link", {"url": "mailto:someone@example.com", "target": "_blank"}, "mailto:someone@example.com"),
        ]
        for name, link, opened in cases:
            with self.subTest(name):
                self.page.wait_entry(run, lambda e, i=self.page.step(run, "big-link", **link): e.get("step") == i,
                                     "the link to show")
                click_in_window(window)
                wait_until(lambda: opened in app.home.opener.urls(), f"{opened} handed to the browser")
                self.assertEqual(main_windows(), [window], "no second window")
        self.assertEqual(app.home.opener.urls(), [opened for _, _, opened in cases])
        # The main window kept its page.
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")
        self.assertEqual(len([e for e in self.page.entries(run) if e["kind"] == "loaded"]), 1)


if __name__ == "__main__":
    unittest.main()
