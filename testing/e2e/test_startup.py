"""Start-up of the real program: the page address it is given, a camera driver library that is
not there, and what its log shows by default."""
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from base import AppTest
from e2e import PELMORA, Home, Pelmora

NOT_REGISTERED = "Pelmora Camera is not registered. Reinstall Pelmora."
LINE = r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE) [\w:]+\] "


class StartupTest(AppTest):
    def test_a_web_url_that_is_not_an_absolute_url_stops_without_a_window(self):
        for value in ["", "streaming", "/streaming?x=1"]:
            with self.subTest(QUINTELL_WEB_URL=value):
                app = Pelmora(Home(), value, self.logs, name=f"bad-url-{len(value)}")
                self.addCleanup(app.stop)
                self.assertNotEqual(app.wait_exit(30), 0)
                log = app.log()
                self.assertIn("QUINTELL_WEB_URL must be a URL: ", log)
                self.assertNotIn("loading ", log)

    def test_a_start_up_that_stops_says_why_whatever_the_log_filter(self):
        # No display: building the application fails; an empty address fails in the setup step.
        no_display = {"DISPLAY": None, "WAYLAND_DISPLAY": None}
        cases = [("off", None, no_display, "failed to build app: "),
                 ("quintell_desktop=off", None, no_display, "failed to build app: "),
                 ("off", "", {}, "QUINTELL_WEB_URL must be a URL: ")]
        for number, (log_filter, web_url, env, reason) in enumerate(cases):
            with self.subTest(QUINTELL_LOG=log_filter, reason=reason):
                app = Pelmora(Home(), web_url, self.logs, env={"QUINTELL_LOG": log_filter, **env},
                              name=f"stops-quietly-{number}")
                self.addCleanup(app.stop)
                self.assertEqual(app.wait_exit(30), 101)
                self.assertIn(reason, app.log())

    def test_a_missing_driver_library_leaves_the_application_running(self):
        # The program loads the library from its own folder: a copy elsewhere finds none.
        folder = Path(tempfile.mkdtemp(prefix="pelmora-alone-"))
        alone = folder / "pelmora"
        shutil.copy2(PELMORA, alone)
        app, run = self.start(executable=alone)
        self.assertRegex(app.log(), re.compile(
            "^" + LINE.replace("(ERROR|WARN |INFO |DEBUG|TRACE) [\\w:]+", "ERROR quintell_desktop")
            + re.escape(f"virtual camera unavailable: could not load {folder}/libquintell_camera.so: "), re.M))
        status = self.page.call(run, "vcam_status")
        self.assertEqual(status["kind"], "answer", status)
        self.assertEqual((status["value"]["driver"], status["value"]["driverMessage"]), ("failed", NOT_REGISTERED))
        self.assertTrue(app.running())

    def test_the_default_log_filter_keeps_the_room_client_to_warnings(self):
        for name, env, livekit_info in [("default", {}, False), ("info", {"QUINTELL_LOG": "info"}, True)]:
            with self.subTest(filter=name):
                app, run = self.start(env=env, name=f"filter-{name}")
                # A start that fails at once still has the room client log its connect.
                answer = self.page.call(run, "vcam_start", {"wsUrl": "ws://127.0.0.1:1", "token": "x"})
                self.assertEqual(answer["kind"], "rejection")
                log = app.log()
                self.assertRegex(log, re.compile(r"^" + LINE.replace("(ERROR|WARN |INFO |DEBUG|TRACE) [\w:]+",
                                                                     "INFO  quintell_desktop")
                                                 + re.escape('loading Some("localhost")') + "$", re.M))
                for line in log.splitlines():
                    if line.startswith("["):
                        self.assertRegex(line, "^" + LINE)
                self.assertEqual(bool(re.search(r"INFO  livekit[\w:]*\] ", log)), livekit_info, log)
                app.stop()


if __name__ == "__main__":
    unittest.main()
