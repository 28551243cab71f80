"""A page that calls every command thousands of times with random and hostile JSON (wrong types,
deep nesting, huge and odd strings) and names that are not commands: every call is answered
exactly once, as its command's contract says, and the application keeps running and answering."""
import os
import unittest

from base import AppTest

CALLS = int(os.environ.get("E2E_HOSTILE_CALLS", "3000"))


class ReliabilityTest(AppTest):
    tray_host = True  # tray_update rebuilds a menu that a panel really reads

    def test_hostile_calls_are_all_answered(self):
        app, run = self.start()
        for seed in (1, 2):
            with self.subTest(seed=seed):
                step = self.page.step(run, "hostile", count=CALLS // 2, seed=seed)
                summary = self.page.wait_entry(run, lambda e: e["kind"] == "hostile" and e["step"] == step,
                                               "the hostile calls to settle", timeout=300)
                print(f"\nhostile seed {seed}: {summary['calls']} calls, {summary['resolved']} resolved, "
                      f"{summary['rejected']} rejected, per command {summary['perCommand']}")
                self.assertEqual(summary["calls"], CALLS // 2)
                self.assertEqual(summary["threw"], 0)
                self.assertEqual(summary["resolved"] + summary["rejected"], summary["calls"], summary["unexpected"])
                self.assertEqual(summary["unanswered"], 0)
                self.assertEqual(summary["undefinedResults"], 0)
                self.assertEqual(summary["unexpected"], [])
                self.assertEqual(list(summary["finalStatus"]), ["platform", "appVersion", "driver", "driverMessage", "vcam"])
                # Every rejection of a name that is not a command is the permissions check's
                # (the samples are cut to 200 characters).
                for text in summary["rejectionSamples"].get("not-a-command", []):
                    self.assertTrue(text.startswith("Command ") and (len(text) == 200 or text.endswith(" not allowed by ACL")), text)
                self.assertTrue(app.running())

        # Still answering and still following the camera afterwards.
        self.assertEqual(self.page.call(run, "vcam_stop")["value"]["vcam"], {"state": "idle"})
        self.assertEqual(self.page.call(run, "dev_log", {"msg": "still here"})["value"], None)
        self.assertTrue(self.tray.menu())


if __name__ == "__main__":
    unittest.main()
