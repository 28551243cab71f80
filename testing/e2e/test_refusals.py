"""What the real bridge refuses: pages and frames of origins the application does not trust,
names that are not commands, and arguments that are missing or of the wrong type."""
import unittest

from base import AppTest
from desktop import describe
from e2e import wait_until

COMMANDS = ["vcam_start", "vcam_stop", "vcam_status", "vcam_install", "tray_update", "dev_log"]


def not_allowed(command):
    return f"Command {command} not allowed by ACL"


class RefusalTest(AppTest):
    tray_host = True

    def assert_refused_everything(self, entries):
        """Every call of a page or frame without the right to call was refused by the
        permissions check, or found no bridge at all; no event reached it."""
        loaded = entries[0]
        self.assertEqual(loaded["kind"], "loaded")
        calls = [e for e in entries if e["kind"] in ("answer", "rejection", "listen", "unlisten")]
        self.assertTrue(calls)
        for entry in calls:
            if entry["kind"] in ("listen", "unlisten"):
                command, refused, error = f"plugin:event|{entry['kind']}", not entry["ok"], entry.get("error")
            else:
                command, refused, error = entry["command"], entry["kind"] == "rejection", entry.get("error")
            self.assertTrue(refused, entry)
            expected = not_allowed(command) if loaded["bridge"] else "no bridge in this page"
            self.assertEqual(error, expected, entry)
        self.assertFalse([e for e in entries if e["kind"] == "event"])

    def test_untrusted_pages_and_frames_cannot_call(self):
        cases = [("another port", self.page.other_base), ("127.0.0.1", "http://127.0.0.1:3000/")]
        for name, base in cases:
            with self.subTest(page=name):
                run = self.run_id()
                app, _ = self.start(url=self.page.url(run, base=base, probe=1), run=run, wait_loaded=False)
                self.page.wait_entry(run, lambda e: e["kind"] == "probe-done", "the probe", 60)
                self.assert_refused_everything(self.page.entries(run))
                app.stop()

        app, run = self.start()
        frames = [("same origin", self.page.base), ("another port", self.page.other_base),
                  ("127.0.0.1", "http://127.0.0.1:3000/")]
        for number, (name, base) in enumerate(frames):
            with self.subTest(frame=name):
                frame_run = f"{run}-frame{number}"
                self.page.step(run, "iframe", src=self.page.url(frame_run, base=base, probe=1))
                self.page.wait_entry(frame_run, lambda e: e["kind"] == "probe-done", "the frame's probe", 60)
                entries = self.page.entries(frame_run)
                self.assertEqual(entries[0]["frame"], "iframe")
                self.assert_refused_everything(entries)
        # The page around the frames still may.
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")

    def test_a_refused_page_cannot_go_to_the_start_page(self):
        # The start page may call every command: only the application itself opens it.
        run = self.run_id()
        app, _ = self.start(url=self.page.url(run, base=self.page.other_base), run=run, wait_loaded=False)
        self.page.wait_entry(run, lambda e: e["kind"] == "loaded", "the refused page to load", 60)
        self.page.step(run, "navigate", url="quintell://localhost/")
        app.wait_log("to quintell://localhost/ refused")
        self.page.step(run, "probe")
        self.page.wait_entry(run, lambda e: e["kind"] == "probe-done", "the same page's probe", 60)
        entries = self.page.entries(run)
        self.assertEqual([e["kind"] for e in entries].count("loaded"), 1, "the page stayed")
        self.assertIn("WARN  quintell_desktop] navigation from http://localhost:3001/", app.log())
        self.assert_refused_everything(entries)

    def test_names_that_are_not_commands(self):
        app, run = self.start()
        for name in ["VCAM_STATUS", "Vcam_status", "vcam_status ", "vcam_status\u0000", "vcam-status", "no_such_command",
                     "plugin:event|emit", "plugin:process|exit", "plugin:opener|open_url"]:
            with self.subTest(name=name):
                answer = self.page.call(run, name)
                self.assertEqual((answer["kind"], answer.get("error")), ("rejection", not_allowed(name)))
        self.assertTrue(app.running())

    def test_bad_arguments_name_command_and_key_and_keep_the_last_report(self):
        app, run = self.start()
        live = {"status": "live", "busy": False, "activePersonaId": None, "personas": []}
        self.assertEqual(self.page.call(run, "tray_update", {"state": live})["kind"], "answer")
        wait_until(lambda: describe(self.tray.menu())[0][0] == "Session: live", "the live report in the tray")
        menu_before = self.tray.menu()

        cases = [
            ("vcam_start", {}, "wsUrl", None),
            ("vcam_start", {"wsUrl": 5, "token": "t"}, "wsUrl", None),
            ("vcam_start", {"wsUrl": "ws://127.0.0.1:1"}, "token", None),
            ("dev_log", {}, "msg", None),
            ("dev_log", {"msg": ["x"]}, "msg", None),
            ("tray_update", {}, "state", None),
            ("tray_update", {"state": 7}, "state", "struct SessionState"),
            ("tray_update", {"state": {"busy": "false", "personas": []}}, "state", None),
            ("tray_update", {"state": {"busy": False}}, "state", "personas"),
            ("tray_update", {"state": {"busy": False, "personas": None}}, "state", None),
            ("tray_update", {"state": {"busy": False, "personas": [{"id": "a"}]}}, "state", "name"),
            ("tray_update", {"state": [None, True, None]}, "state", "struct SessionState with 4 elements"),
            ("tray_update", {"state": [None, True, None, [], 5]}, "state", None),
        ]
        for command, args, key, detail in cases:
            with self.subTest(command=command, args=args):
                answer = self.page.call(run, command, args)
                self.assertEqual(answer["kind"], "rejection", answer)
                for text in (command, key, detail):
                    if text:
                        self.assertIn(text, answer["error"])

        # Nothing of that reached the camera or the tray: same status, same menu (item ids change
        # whenever the menu is rebuilt).
        status = self.page.call(run, "vcam_status")
        self.assertEqual(status["value"]["vcam"], {"state": "idle"})
        self.assertEqual(self.tray.menu(), menu_before)
        self.assertFalse([p for p in self.page.events(run, "vcam-status") if p["vcam"]["state"] != "idle"])


if __name__ == "__main__":
    unittest.main()
