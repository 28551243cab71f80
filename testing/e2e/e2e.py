"""The processes of an end-to-end run: the test room server, the stand-in page's server and the
real `pelmora`, each in the state a test needs, plus waiting on conditions with a deadline.

Every test runs under Xvfb and its own session bus (the ctest command wraps the test module in
`xvfb-run -a dbus-run-session`); nothing here reaches beyond loopback.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

REPO = Path(os.environ.get("QUINTELL_REPO", Path(__file__).resolve().parents[2]))
PELMORA = Path(os.environ.get("PELMORA", REPO / "build/app/pelmora"))
NODE = os.environ.get("NODE", shutil.which("node") or "node")
PAGE_PORT = 3000


def wait_until(condition, what, timeout=30.0, interval=0.05):
    """Returns the first true value of `condition()`; fails naming `what` at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def http_json(url, body=None, method=None, timeout=30):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method or ("POST" if data else "GET"),
                                     headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read())


class ReadyLineProcess:
    """A child that prints one ready line on stdout and ends when its stdin closes."""

    def __init__(self, argv, log_path, ready_timeout=60, **kwargs):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, **kwargs)
        line = self._read_line(ready_timeout)
        if not line:
            self.stop()
            raise RuntimeError(f"{argv[0]} did not get ready; see {log_path}")
        self.ready = line.decode().strip()

    def _read_line(self, timeout):
        import selectors
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        if not selector.select(timeout):
            return b""
        return self.process.stdout.readline()

    def stop(self, timeout=10):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()


class RoomServer(ReadyLineProcess):
    """testing/room-server, without real-time priority (see scripts/test.sh)."""

    def __init__(self, log_dir):
        super().__init__([NODE, str(REPO / "testing/room-server/server.mjs")],
                         Path(log_dir) / "room-server.log")
        info = json.loads(self.ready)
        self.url, self.control = info["url"], info["control"]

    def call(self, path, body=None):
        return http_json(self.control + path, body)

    def token(self, room, identity):
        return self.call("/token", {"room": room, "identity": identity})["token"]

    def publish(self, room, identity="persona", width=640, height=480, fps=30):
        return self.call("/publish", {"room": room, "identity": identity, "metadata": {"role": "persona"},
                                      "width": width, "height": height, "fps": fps})

    def participants(self, room):
        answer = self.call("/participants?" + urllib.parse.urlencode({"room": room}))
        return answer["participants"]

    def stats(self, room):
        return self.call("/stats?" + urllib.parse.urlencode({"room": room}))

    # A server that hangs: it stops answering anything until resumed.
    def pause(self):
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def stop(self, timeout=10):
        self.resume()
        super().stop(timeout)


class PageServer(ReadyLineProcess):
    """testing/web-page on localhost:3000 (trusted) and :3001 (not trusted)."""

    def __init__(self, log_dir, room=None):
        argv = [NODE, str(REPO / "testing/web-page/server.mjs")]
        if room:
            argv += ["--room-url", room.url, "--room-control", room.control]
        super().__init__(argv, Path(log_dir) / "web-page.log")
        info = json.loads(self.ready)
        self.base, self.other_base = info["page"], info["otherPage"]
        self._runs = 0

    def new_run(self, name):
        self._runs += 1
        return f"{name}-{os.getpid()}-{self._runs}"

    def url(self, run, base=None, **params):
        query = urllib.parse.urlencode({"run": run, **params})
        return f"{base or self.base}?{query}"

    def step(self, run, op, **fields):
        """Queues one step for the page of `run`; returns its index."""
        answer = http_json(f"{self.base}api/steps?run={urllib.parse.quote(run)}", {"op": op, **fields})
        return answer["indices"][0]

    def entries(self, run):
        return http_json(f"{self.base}api/log?run={urllib.parse.quote(run)}")["entries"]

    def wait_entry(self, run, match, what, timeout=30):
        """The first entry of `run` for which match(entry) holds."""
        def found():
            return next((e for e in self.entries(run) if match(e)), None)
        return wait_until(found, what, timeout, interval=0.1)

    def answer_to(self, run, step, timeout=30):
        """The answer or rejection of the page's call made by step `step`."""
        return self.wait_entry(run, lambda e: e.get("step") == step and e["kind"] in ("answer", "rejection"),
                               f"the answer to step {step}", timeout)

    def call(self, run, command, args=None, timeout=30):
        return self.answer_to(run, self.step(run, "invoke", command=command, args=args or {}), timeout)

    def events(self, run, event):
        return [e["payload"] for e in self.entries(run) if e["kind"] == "event" and e["event"] == event]


class UrlRecorder:
    """A default handler for web, mail and phone addresses that only writes them down, so tests
    see what the application hands to the system browser."""

    def __init__(self, home):
        self.record = Path(home) / "opened-urls.txt"
        data = Path(home) / "data/applications"
        data.mkdir(parents=True)
        script = Path(home) / "record-url.sh"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\n')
        script.chmod(0o755)
        schemes = ["http", "https", "mailto", "tel"]
        (data / "record-url.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Record URL\n"
            f"Exec={script} %u\nMimeType={';'.join('x-scheme-handler/' + s for s in schemes)};\n")
        config = Path(home) / "config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=record-url.desktop\n" for s in schemes))

    def urls(self):
        return self.record.read_text().splitlines() if self.record.exists() else []


class Home:
    """A user's own folders for one application run: configuration (with the close-notice
    marker), data, cache and runtime directory."""

    def __init__(self, parent=None):
        self.path = Path(tempfile.mkdtemp(prefix="pelmora-home-", dir=parent))
        self.config = self.path / "config"
        self.runtime = self.path / "runtime"
        for folder in (self.config, self.runtime, self.path / "cache"):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime.chmod(0o700)
        self.opener = UrlRecorder(self.path)

    @property
    def marker(self):
        return self.config / "io.quintell.desktop" / "closed-once"

    def environment(self):
        return {"HOME": str(self.path), "XDG_CONFIG_HOME": str(self.config),
                "XDG_DATA_HOME": str(self.path / "data"), "XDG_CACHE_HOME": str(self.path / "cache"),
                "XDG_RUNTIME_DIR": str(self.runtime)}


class Pelmora:
    """The real program, its standard error stream kept in a file; with a `Home` of its own
    unless `home` is None (a person's run)."""

    def __init__(self, home, web_url, log_dir, executable=PELMORA, env=None, args=(), name="pelmora"):
        self.home = home
        self.log_path = Path(log_dir) / f"{name}.log"
        environment = {k: v for k, v in os.environ.items() if not k.startswith("QUINTELL_")}
        if home:
            environment.update(home.environment())
        # The room server offers only loopback candidates; the media connection must take them.
        environment.update({"QUINTELL_LOG_STYLE": "never", "GDK_BACKEND": "x11", "QUINTELL_ROOM_LOOPBACK_ONLY": "1"})
        if web_url is not None:
            environment["QUINTELL_WEB_URL"] = web_url
        environment.update(env or {})
        environment = {k: v for k, v in environment.items() if v is not None}  # None: unset
        self.camera_png = Path(log_dir) / f"{name}-camera.png"
        environment.setdefault("QUINTELL_TEST_CAMERA_PNG", str(self.camera_png))
        self.environment = environment
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([str(executable), *args], env=environment, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT)
        self.started = time.monotonic()

    @property
    def pid(self):
        return self.process.pid

    def log(self):
        return self.log_path.read_text(errors="replace")

    def wait_log(self, text, timeout=30):
        return wait_until(lambda: text in self.log(), f'"{text}" in {self.log_path.name}', timeout)

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"pelmora still runs after {timeout} s") from None

    def stop(self):
        """Ends the program whatever state it is in (a test's clean-up, not a user's quit)."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
