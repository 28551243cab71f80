#!/usr/bin/python3
"""The application's main job, for scripts/run.sh: the test room server publishes a persona,
the stand-in page is served on http://localhost:3000, and `pelmora` opens on it.

--interactive: a person clicks the window; this waits until the program ends.
--headless (inside xvfb-run and dbus-run-session): the page starts the camera by itself; once
the persona streams, the window is saved as OUT/window.png and the camera's picture as
OUT/camera.png, and the program is quit from its tray menu as a person would.
"""
import argparse
import shutil
import sys
from pathlib import Path

from e2e import Home, PageServer, Pelmora, RoomServer, wait_until

ROOM = "demo"


def streaming(page, run):
    return next((e["payload"]["vcam"] for e in page.entries(run)
                 if e["kind"] == "event" and e["event"] == "vcam-status"
                 and e["payload"]["vcam"]["state"] == "streaming"), None)


def painted(path):
    """Whether the picture shows more than one colour (a page, not a blank view)."""
    from png import read_png
    width, height, pixel = read_png(path)
    return len({pixel(x, y) for x in range(0, width, 16) for y in range(0, height, 16)}) > 1


def headless(page, out, logs):
    import desktop
    from png import camera_shows_bars

    tray = desktop.TrayHost(logs)
    run = "run-sh"
    camera = out / "camera.png"
    app = Pelmora(Home(), page.url(run, autostart=1), logs, env={"QUINTELL_TEST_CAMERA_PNG": str(camera)})
    try:
        status = wait_until(lambda: streaming(page, run), "the persona's video to stream", 90)
        print(f"run: the camera streams the persona ({status['source_width']}×{status['source_height']})")
        # The driver saves what it shows once a second.
        wait_until(lambda: camera_shows_bars(camera), "the persona on the camera", 30)
        window = desktop.main_window(app.pid)
        # The web view paints a moment after the page has the status: wait for a painted window.
        wait_until(lambda: painted(desktop.screenshot(window, out / "window.png")), "the page painted", 30, 0.2)
        tray.click("Quit Pelmora")
        code = app.wait_exit(30)
        print(f"run: quit from the tray; pelmora ended with code {code}")
        return code
    finally:
        app.stop()
        tray.stop()


def main():
    parser = argparse.ArgumentParser()
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--interactive", action="store_true")
    mode.add_argument("--headless", action="store_true")
    parser.add_argument("--out", type=Path, required=True)
    args = parser.parse_args()
    out = args.out.resolve()
    logs = out / "logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)

    room = RoomServer(logs)
    page = PageServer(logs, room)
    try:
        room.publish(ROOM, width=640, height=480, fps=30)
        print(f"run: the test room server publishes a persona in room {ROOM}; the page is {page.base}")
        if args.headless:
            return headless(page, out, logs)
        print("run: Pelmora opens on the page: press Start camera. Quit from its tray icon, or Ctrl+C here.")
        print(f"run: the camera's picture is saved to {out / 'camera.png'} once a second; logs in {logs}")
        app = Pelmora(None, page.base, logs, env={"QUINTELL_TEST_CAMERA_PNG": str(out / "camera.png")})
        try:
            return app.process.wait()
        except KeyboardInterrupt:
            return 130
        finally:
            app.stop()
    finally:
        page.stop()
        room.stop()


if __name__ == "__main__":
    sys.exit(main())
