"""The application's main job, seen from the page: start the camera with the room's URL and
token, hear its status as "vcam-status" events, feed the persona's video to the camera driver,
stop it and get the placeholder back."""
import unittest

from base import AppTest
from e2e import wait_until
from png import camera_shows_bars, camera_shows_placeholder

SNAPSHOT_KEYS = ["platform", "appVersion", "driver", "driverMessage", "vcam"]
NOT_REGISTERED = "Pelmora Camera is not registered. Reinstall Pelmora."


class CameraTest(AppTest):
    def states_after(self, run, seq):
        return [e["payload"]["vcam"] for e in self.page.entries(run)
                if e["kind"] == "event" and e["event"] == "vcam-status" and e["seq"] > seq]

    def test_start_stream_stop_and_a_room_that_cannot_be_joined(self):
        app, run = self.start()
        before = self.page.events(run, "vcam-status")
        # The only status before the page acts is the driver check's; the forwarder sends nothing.
        for snapshot in before:
            self.assertEqual((snapshot["driver"], snapshot["vcam"]), ("failed", {"state": "idle"}))

        # Joined before the persona publishes, so each status has time to reach the page.
        start = self.page.answer_to(run, self.page.step(run, "start-camera", room="camera"))
        self.assertEqual(start["kind"], "answer", start)
        snapshot = start["value"]
        self.assertEqual(list(snapshot), SNAPSHOT_KEYS)
        self.assertEqual(snapshot, {"platform": "linux", "appVersion": "1.1.0", "driver": "failed",
                                    "driverMessage": NOT_REGISTERED, "vcam": {"state": "waiting_for_persona"}})
        wait_until(lambda: {"state": "waiting_for_persona"} in self.states_after(run, 0), "waiting_for_persona")
        states = [s["state"] for s in self.states_after(run, 0)]
        self.assertLess(states.index("connecting"), states.index("waiting_for_persona"), states)

        self.room.publish("camera", width=640, height=480)
        streaming = {"state": "streaming", "source_width": 640, "source_height": 480}
        wait_until(lambda: streaming in self.states_after(run, 0), "streaming 640×480 in the page")
        wait_until(lambda: camera_shows_bars(app.camera_png), "the persona's bars on the camera", 30)

        stop = self.page.answer_to(run, self.page.step(run, "invoke", command="vcam_stop", args={}))
        self.assertEqual(stop["kind"], "answer", stop)
        self.assertEqual(stop["value"]["vcam"], {"state": "idle"})
        wait_until(lambda: self.states_after(run, 0)[-1] == {"state": "idle"}, "idle in the page")
        wait_until(lambda: camera_shows_placeholder(app.camera_png), "the placeholder on the camera", 30)
        wait_until(lambda: self.room.participants("camera") == [], "the application to leave the room")

        # A room that cannot be reached: refused with the cause, and the page hears the error.
        failed = self.page.call(run, "vcam_start", {"wsUrl": "ws://127.0.0.1:1", "token": "x"})
        self.assertEqual(failed["kind"], "rejection", failed)
        self.assertTrue(failed["error"].startswith("could not join the room: "), failed["error"])
        error = {"state": "error", "message": failed["error"]}
        wait_until(lambda: error in self.states_after(run, 0), "the error status in the page")
        self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
