"""The update task of the real program against a local release server: the compiled-in update
host is pointed at loopback through a private /etc/hosts, and its test certificate is the only
one trusted, both only inside this test's own mount namespace (see isolated.sh)."""
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from base import AppTest
from desktop import dialog_texts, dialogs, press, titled, transient_for, wait_dialog, window_titled
from e2e import REPO, ReadyLineProcess, wait_until

HOST = "updates.pelmora.example"
PROMPT = "Pelmora 1.2.0 is available. You have 1.1.0.\n\nUpdate now? Pelmora will restart."
LIVE = {"status": "live", "busy": False, "activePersonaId": None, "personas": []}


def manifest(version):
    return {"version": version, "notes": "Sharper persona", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"url": f"https://{HOST}/pelmora-{version}.tar.gz", "signature": "c2ln"}}}


@unittest.skipUnless(os.environ.get("E2E_ISOLATED") == "1", "needs network and mount namespaces of its own")
class UpdateTaskTest(AppTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = Path(tempfile.mkdtemp(prefix="pelmora-updates-"))
        cert, key = folder / "cert.pem", folder / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", cert, "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=DNS:{HOST}"],
                       check=True, capture_output=True)
        hosts = folder / "hosts"
        hosts.write_text(f"127.0.0.1 localhost {HOST}\n::1 localhost\n")
        for source, target in [(hosts, "/etc/hosts"), (cert, "/etc/ssl/certs/ca-certificates.crt")]:
            subprocess.run(["mount", "--bind", source, target], check=True)
            cls.addClassCleanup(subprocess.run, ["umount", target])
        cls.updates = folder / "server"
        cls.updates.mkdir()
        cls.server = ReadyLineProcess([sys.executable, str(REPO / "desktop/updater/tests/update_server.py"),
                                       "--dir", str(cls.updates), "--cert", str(cert), "--key", str(key),
                                       "--port", "443"], cls.logs / "update-server.log")
        cls.addClassCleanup(cls.server.stop)

    def offer(self, version):
        (self.updates / "routes.json").write_text(json.dumps({"/latest.json": {"body": json.dumps(manifest(version))}}))

    def requested(self):
        log = self.updates / "requests.jsonl"
        return [json.loads(line)["path"] for line in log.read_text().splitlines()] if log.exists() else []

    def test_up_to_date(self):
        self.offer("1.1.0")
        app, _ = self.start()
        app.wait_log("INFO  quintell_desktop::updater] up to date (1.1.0)", timeout=60)

    def test_offer_prompt_and_later(self):
        self.offer("1.2.0")
        app, run = self.start()
        prompt = wait_dialog("Pelmora 1.2.0 is available", timeout=60)[0]
        self.assertIn("INFO  quintell_desktop::updater] update available: 1.1.0 -> 1.2.0", app.log())
        texts = dialog_texts(prompt)
        self.assertEqual(texts["buttons"], ["Update now", "Later"])
        self.assertTrue(titled(app.pid, "Update Pelmora"))
        self.assertIsNone(transient_for(window_titled(app.pid, "Update Pelmora")), "attached to no window")
        self.assertIn(PROMPT, texts["labels"])
        press(prompt, "Later")
        app.wait_log("INFO  quintell_desktop::updater] update 1.2.0 postponed")
        self.assertTrue(app.running())

    def test_an_offer_waits_for_the_session_to_end(self):
        self.offer("1.2.0")
        app, run = self.start()
        self.page.call(run, "tray_update", {"state": LIVE})
        app.wait_log("update available: 1.1.0 -> 1.2.0", timeout=60)
        # A prompt that did not wait would open right after that line: by the time a page call
        # has gone there and back, it would show.
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")
        self.assertEqual(dialogs("Pelmora 1.2.0 is available"), [])
        self.page.call(run, "tray_update", {"state": {**LIVE, "status": None}})
        prompt = wait_dialog("Pelmora 1.2.0 is available", timeout=90)[0]
        press(prompt, "Later")
        app.wait_log("update 1.2.0 postponed")

    def test_update_now_is_refused_here_and_the_program_goes_on(self):
        self.offer("1.2.0")
        earlier = len(self.requested())
        app, run = self.start()
        prompt = wait_dialog("Pelmora 1.2.0 is available", timeout=60)[0]
        press(prompt, "Update now")
        app.wait_log("WARN  quintell_desktop::updater] update check failed: this build does not install updates: "
                     "the installer runs only on Windows")
        self.assertTrue(app.running())
        self.assertEqual(self.page.call(run, "vcam_status")["kind"], "answer")
        # Refused before the download: the manifest is all that was asked for.
        self.assertEqual(self.requested()[earlier:], ["/latest.json"])


if __name__ == "__main__":
    unittest.main()
