"""A healthy run is quiet: a join, some streaming and a leave, both by Stop and by Quit, logged
with the default filter, write no error and no warning but the few a user can act on, and every
line is one of the logger's own, whatever library it came from."""
import os
import re
import time
import unittest

from base import AppTest
from e2e import wait_until
from png import camera_shows_bars

# How long the persona streams before each leave. Long enough for the decoder's and the
# receiver's occasional complaints to show, short enough for the suite.
STREAMING_SECONDS = float(os.environ.get("E2E_QUIET_STREAMING_SECONDS", "20"))

# Warnings and errors that a healthy run may write, each with why it belongs to such a run.
EXPECTED = [
    # The compiled-in update host is a reserved name (".example") that never resolves: the first
    # update check, twenty seconds after start, fails. The updater reports the request, the
    # update task the round. A release build names the real host.
    r"ERROR quintell_updater\] failed to check for updates: Could not resolve host: updates\.pelmora\.example$",
    r"WARN  quintell_desktop::updater\] update check failed: Could not resolve host: updates\.pelmora\.example$",
    # The frame stream keeps only the newest frame, and says so when it first drops one: decoded
    # frames come in bursts now and then, faster than the pump takes them.
    r"WARN  libwebrtc\] native video stream queue overflow; dropped \d+ queued frames$",
]

LINE = re.compile(r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE) ([^\] ]+)\] (.*)")


def unexpected_lines(log):
    """The warnings and errors not on the list, and the lines not written by the logger."""
    found = []
    for line in log.splitlines():
        if line.startswith("    "):
            continue  # a further line of the record above
        match = LINE.fullmatch(line)
        if not match:
            found.append(f"not a log line: {line}")
        elif match[1].strip() in ("ERROR", "WARN") and not any(re.search(p, line) for p in EXPECTED):
            found.append(line)
    return found


class QuietLogTest(AppTest):
    tray_host = True

    def stream_for_a_while(self, run, room, since):
        """Starts the camera on `room`, waits for the persona on the camera, and streams."""
        start = self.page.answer_to(run, self.page.step(run, "start-camera", room=room))
        self.assertEqual(start["kind"], "answer", start)
        wait_until(lambda: any(e["vcam"]["state"] == "streaming" for e in self.page.events(run, "vcam-status")[since:]),
                   "the persona to stream", 60)
        time.sleep(STREAMING_SECONDS)  # the run under test, not a synchronisation

    def test_join_stream_and_leave_log_nothing_alarming(self):
        room = "quiet"
        self.room.publish(room, width=640, height=480, fps=30)
        app, run = self.start()  # with the default filter: the program's environment has no QUINTELL_LOG

        # A leave by the page's Stop.
        self.stream_for_a_while(run, room, 0)
        self.assertTrue(camera_shows_bars(app.camera_png))
        stop = self.page.call(run, "vcam_stop")
        self.assertEqual(stop["kind"], "answer", stop)
        wait_until(lambda: self.room.participants(room) == [], "the program to leave the room")

        # A leave on the way out, by the tray's Quit.
        self.stream_for_a_while(run, room, len(self.page.events(run, "vcam-status")))
        self.tray.click("Quit Pelmora")
        self.assertEqual(app.wait_exit(30), 0)

        log = app.log()
        self.assertIn("vcam: joined room quiet", log)
        self.assertEqual(unexpected_lines(log), [], f"the log of a healthy run ({app.log_path}):\n{log}")


class UnexpectedLinesTest(unittest.TestCase):
    """The judge of the log, on lines it must and must not pass."""

    def test_cases(self):
        cases = [
            # (log, how many lines it finds)
            ('[2026-12-16T23:01:02Z INFO  quintell_desktop] loading Some("localhost")', 0),
            ("[2026-12-16T23:01:02Z INFO  vcam_core] vcam: joined room quiet\n    and a further line", 0),
            ("[2026-12-16T23:01:02Z WARN  libwebrtc] (frame.cc:1): Frame scheduled out of order", 1),
            ("[2026-12-16T23:01:02Z ERROR glib::Gtk] gtk_widget_show: assertion failed", 1),
            ("(pelmora:123): Gtk-WARNING **: 23:01:02.000: a line past the logger", 1),
            ("[2026-12-16T23:01:02Z INFO  vcam_core] fine\nSpawning a bus on stdout", 1),
        ]
        for log, count in cases:
            with self.subTest(log=log):
                self.assertEqual(len(unexpected_lines(log)), count, unexpected_lines(log))

if __name__ == "__main__":
    unittest.main()
