"""The tray icon in a real tray host: the status tray of Debian's Xfce panel (xfce4-panel 4.18)
shows the icon, opens its menu on a left click, and what a person chooses there reaches the
program."""
import unittest

from base import AppTest
from desktop import TrayHost, TrayPanel, close_window, main_window, screen_area, shown
from e2e import wait_until


class TrayPanelTest(AppTest):
    window_manager = True

    @classmethod
    def setUpClass(cls):
        if not TrayPanel.available():
            raise unittest.SkipTest("xfce4-panel is not installed")
        super().setUpClass()
        cls.panel = TrayPanel(cls.logs)
        cls.addClassCleanup(cls.panel.stop)

    def test_the_panel_shows_the_icon_and_its_menu_opens_and_quits_the_program(self):
        app, _ = self.start(home=self.home_without_notice())
        window = main_window(app.pid)
        wait_until(TrayHost.items, "the icon to register with the panel's watcher", 30)
        # The panel draws it and tells the accessibility bus in its own time, slowly on a busy machine.
        icon = wait_until(self.panel.icon, "the icon in the panel's status tray", 90)
        # The picture is the window icon's: a blue ring, where the panel itself has no blue.
        blue = [p for row in screen_area(*icon) for p in row if p[2] > p[0] + 60 and p[2] > p[1] + 30]
        self.assertGreater(len(blue), 10, f"no icon drawn at {icon}")

        # The panel's watcher reports its host: closing the window hides it to the tray.
        close_window(window)
        wait_until(lambda: not shown(app.pid), "the window to hide")

        # The signed-out menu: the sign-in hint (disabled), a separator, "Open Pelmora", "Quit Pelmora".
        self.panel.choose(icon, downs=1)
        wait_until(lambda: shown(app.pid), "the window back from the panel's menu")
        self.panel.choose(icon, downs=2)
        self.assertEqual(app.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
