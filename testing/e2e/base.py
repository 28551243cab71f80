"""The fixture every end-to-end test module shares: the test room server, the stand-in page on
localhost:3000, optionally a window manager and a tray host, and starting `pelmora` on a page."""
import os
import tempfile
import unittest
from pathlib import Path

from e2e import PELMORA, Home, PageServer, Pelmora, RoomServer


class AppTest(unittest.TestCase):
    window_manager = False  # openbox on the display
    tray_host = False  # a StatusNotifierWatcher on the session bus

    @classmethod
    def setUpClass(cls):
        cls.logs = Path(os.environ.get("E2E_LOG_DIR") or tempfile.mkdtemp(prefix="pelmora-e2e-")) / cls.__name__
        cls.logs.mkdir(parents=True, exist_ok=True)
        cls.room = RoomServer(cls.logs)
        cls.addClassCleanup(cls.room.stop)
        cls.page = PageServer(cls.logs, cls.room)
        cls.addClassCleanup(cls.page.stop)
        if cls.window_manager:
            from desktop import WindowManager
            cls.wm = WindowManager(cls.logs)
            cls.addClassCleanup(cls.wm.stop)
        if cls.tray_host:
            from desktop import TrayHost
            cls.tray = TrayHost(cls.logs)
            cls.addClassCleanup(cls.tray.stop)

    def start(self, url=None, run=None, env=None, executable=PELMORA, home=None, args=(), name=None,
              wait_loaded=True, **params):
        """Starts pelmora on the stand-in page (or on `url` as given), ending the test's earlier
        one; returns (app, run).
        With `wait_loaded`, returns once the page has loaded and listens to both events."""
        # One program at a time: a second one would only hand over to the first.
        for earlier in self.__dict__.setdefault("_apps", []):
            earlier.stop()
        run = run or self.page.new_run(self._testMethodName)
        if url is None:
            url = self.page.url(run, **params)
        home = home or Home()
        name = name or f"{self._testMethodName}-{run.rsplit('-', 1)[-1]}"
        app = Pelmora(home, url, self.logs, executable=executable, env=env, args=args, name=name)
        self._apps.append(app)
        self.addCleanup(app.stop)
        if wait_loaded:
            self.page.wait_entry(run, lambda e: e["kind"] == "listen" and e["event"] == "tray-command",
                                 "the page to load and listen", timeout=60)
        return app, run

    def home_without_notice(self):
        """A user who has seen the close notice before."""
        home = Home()
        home.marker.parent.mkdir(parents=True)
        home.marker.write_text("1")
        return home

    def run_id(self):
        return self.page.new_run(self._testMethodName)
