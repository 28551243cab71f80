#!/usr/bin/python3
# Presses a button of a message dialog through AT-SPI, as a person would: the dialog is found
# by the text it shows, the button by its label. Exits 0 once pressed, 1 if not found in time.
import sys
import time

import pyatspi

text, label = sys.argv[1], sys.argv[2]


def find(node, test, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if test(node):
            return node
        for child in node:
            found = find(child, test, depth + 1)
            if found:
                return found
    except Exception:
        return None
    return None


deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    desktop = pyatspi.Registry.getDesktop(0)
    dialog = find(desktop, lambda n: n.getRoleName() in ("alert", "dialog") and
                  find(n, lambda m: m.getRoleName() == "label" and m.name == text) is not None)
    if dialog:
        button = find(dialog, lambda n: n.getRoleName() == "push button" and n.name.replace("_", "") == label)
        if button:
            button.queryAction().doAction(0)
            sys.exit(0)
    time.sleep(0.05)
sys.exit(1)
