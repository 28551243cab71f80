"""The tray icon's menu as a panel reads it over D-Bus, for the signed-out state and for the
page's session reports, and what choosing its items does."""
import unittest

from base import AppTest
from desktop import close_window, describe, main_window, shown
from e2e import wait_until

SEP = ("separator",)
OPEN = ("Open Pelmora", True, None, None)
QUIT = ("Quit Pelmora", True, None, None)
CAMERA = ("Pelmora Camera: placeholder", False, None, None)


def report(status=None, busy=False, active=None, personas=()):
    return {"status": status, "busy": busy, "activePersonaId": active,
            "personas": [{"id": i, "name": n} for i, n in personas]}


def persona_menu(enabled, items):
    return ("Persona", enabled, None, items)


class TrayTest(AppTest):
    tray_host = True
    window_manager = True

    def test_signed_out_menu(self):
        self.start()
        wait_until(lambda: describe(self.tray.menu()) == [
            ("Open Pelmora to sign in and start", False, None, None), SEP, OPEN, QUIT], "the signed-out menu")
        quit_item = self.tray.menu()[-1]
        self.assertEqual(quit_item["shortcut"], [["Control", "q"]])
        self.assertEqual(self.tray.item_property("ToolTip"), ("", [], "Pelmora", ""))
        self.assertIs(self.tray.item_property("ItemIsMenu"), True, "the menu opens on a left click")

    def test_menus_for_the_page_reports(self):
        registered = len(self.tray.registrations())
        _, run = self.start()
        cases = [
            ("busy while queued", report("idle", True, None, [("a", "Anna")]),
             [("Session: working…", False, None, None), CAMERA, SEP, ("Leave Queue", False, None, None),
              persona_menu(False, [("None (original face)", False, True, None), ("Anna", False, False, None)]),
              SEP, OPEN, QUIT]),
            ("live without personas", report("live"),
             [("Session: live", False, None, None), CAMERA, SEP, ("End Stream", True, None, None),
              persona_menu(False, [("None (original face)", True, True, None)]), SEP, OPEN, QUIT]),
            ("backstage", report("backstage", False, "b", [("a", "Anna"), ("b", "Bob")]),
             [("Session: backstage", False, None, None), CAMERA, SEP, ("Go Live", True, None, None),
              ("Stop Session", True, None, None),
              persona_menu(True, [("None (original face)", True, False, None), ("Anna", True, False, None),
                                  ("Bob", True, True, None)]), SEP, OPEN, QUIT]),
            ("live and busy", report("live", True, "a", [("a", "Anna"), ("a", "Anna again")]),
             [("Session: working…", False, None, None), CAMERA, SEP, ("End Stream", False, None, None),
              persona_menu(True, [("None (original face)", True, False, None), ("Anna", True, True, None),
                                  ("Anna again", True, True, None)]), SEP, OPEN, QUIT]),
            ("a status word of no meaning", report("Live", False, None, [("a", "Anna")]),
             [("Session: off", False, None, None), CAMERA, SEP, ("Start Session", True, None, None),
              persona_menu(False, [("None (original face)", False, True, None), ("Anna", False, False, None)]),
              SEP, OPEN, QUIT]),
            ("an active id that matches none", report("live", False, "zed", [("", "Nobody"), ("x:persona:y", "Colons")]),
             [("Session: live", False, None, None), CAMERA, SEP, ("End Stream", True, None, None),
              persona_menu(True, [("None (original face)", True, False, None), ("Nobody", True, False, None),
                                  ("Colons", True, False, None)]), SEP, OPEN, QUIT]),
            ("signed in, no session", report(),
             [("Session: off", False, None, None), CAMERA, SEP, ("Start Session", True, None, None),
              persona_menu(False, [("None (original face)", False, True, None)]), SEP, OPEN, QUIT]),
        ]
        for name, state, rows in cases:
            with self.subTest(name):
                self.assertEqual(self.page.call(run, "tray_update", {"state": state})["kind"], "answer")
                wait_until(lambda: describe(self.tray.menu()) == rows, f"the menu for {name}", 10)

        # The array form reads the same as the object form.
        self.assertEqual(self.page.call(run, "tray_update", {"state": ["backstage", True, None, [["a", "Anna"]]]})["kind"],
                         "answer")
        wait_until(lambda: describe(self.tray.menu())[0][0] == "Session: working…", "the array report")
        # Every report rebuilt the menu; the icon registered once all the same.
        self.assertEqual(len(self.tray.registrations()), registered + 1)

    def test_choosing_items(self):
        app, run = self.start(home=self.home_without_notice())
        personas = [("", "Nobody"), ("x:persona:y", "Colons")]
        self.page.call(run, "tray_update", {"state": report("backstage", False, None, personas)})
        wait_until(lambda: describe(self.tray.menu())[0][0] == "Session: backstage", "the backstage menu")
        expected = []
        for label, command in [("Go Live", {"action": "go_live"}), ("Stop Session", {"action": "stop"}),
                               ("None (original face)", {"action": "persona", "personaId": None}),
                               ("Nobody", {"action": "persona", "personaId": None}),
                               ("Colons", {"action": "persona", "personaId": "x:persona:y"})]:
            with self.subTest(label):
                self.tray.click(label)
                expected.append(command)
                wait_until(lambda: len(self.page.events(run, "tray-command")) == len(expected), f"the command of {label}")
                got = self.page.events(run, "tray-command")
                self.assertEqual(got, expected)
                self.assertEqual(list(got[-1]), list(command))  # "action" first

        self.page.call(run, "tray_update", {"state": report()})
        self.tray.click("Start Session")
        expected.append({"action": "start"})
        wait_until(lambda: self.page.events(run, "tray-command") == expected, "the start command")

        # "Open Pelmora" brings a hidden window back.
        window = main_window(app.pid)
        close_window(window)
        wait_until(lambda: not shown(app.pid), "the window to hide")
        self.tray.click("Open Pelmora")
        wait_until(lambda: shown(app.pid), "the window to come back")
        self.assertEqual(self.page.events(run, "tray-command"), expected)


if __name__ == "__main__":
    unittest.main()
