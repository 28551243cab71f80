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
import socket
import sys
from pathlib import Path

from e2e import PAGE_PORT, Home, PageServer, Pelmora, RoomServer, wait_until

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


def port_in_use(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        # As Node.js binds: a closed connection's port is free, a listener's is not.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return True
    return False


def tail(path, lines=30):
    try:
        return "\n".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return ""


def start_server(what, log, start):
    """The server that `start` returns, or None when it did not start, which is reported."""
    try:
        return start()
    except RuntimeError:
        print(f"run: {what} did not start; the end of {log}:\n{tail(log)}", file=sys.stderr)
        return None


def headless(page, out, logs):
    import desktop
    from png import camera_shows_bars

    tray = desktop.TrayHost(logs)
    run = "run-sh"
    camera = out / "camera.png"
    app = Pelmora(Home(), page.url(run, autostart=1), logs, env={"QUINTELL_TEST_CAMERA_PNG": str(camera)})
    print(f"run: pelmora runs; its log is {app.log_path}")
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
    except AssertionError as failure:
        print(f"run: {failure}; the end of {app.log_path}:\n{tail(app.log_path)}", file=sys.stderr)
        return 1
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

    for port in (PAGE_PORT, PAGE_PORT + 1):
        if port_in_use(port):
            print(f"run: port {port} is already in use; the stand-in page needs ports {PAGE_PORT} and "
                  f"{PAGE_PORT + 1}: stop the program that listens there and run again", file=sys.stderr)
            return 1
    room = start_server("the test room server", logs / "room-server.log", lambda: RoomServer(logs))
    if not room:
        return 1
    page = start_server("the stand-in page's server", logs / "web-page.log", lambda: PageServer(logs, room))
    if not page:
        room.stop()
        return 1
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
