#!/usr/bin/env python3
"""Checks that the Windows build compiles every Windows-only source of the tree: each tracked
C++ file with "windows" in its name, and each resource script (*.rc.in, compiled as *.rc). The
GTK backend's folders hold Linux code only: their "windows" are application windows.

    check_windows_sources.py SOURCE_DIR compile_commands.json
"""
import json
import os
import subprocess
import sys

source_dir, commands = sys.argv[1:3]
with open(commands) as f:
    compiled_paths = {os.path.realpath(entry["file"]) for entry in json.load(f)}
compiled = {os.path.basename(path) for path in compiled_paths}
tracked = subprocess.run(["git", "-C", source_dir, "ls-files"], check=True, capture_output=True,
                         text=True).stdout.split()

missing = []
for path in tracked:
    name = os.path.basename(path)
    if "gtk" in path.split("/")[:-1]:
        continue
    if name.endswith(".cpp") and "windows" in name:
        if os.path.realpath(os.path.join(source_dir, path)) not in compiled_paths:
            missing.append(path)
    elif name.endswith(".rc.in") and name[:-3] not in compiled:
        missing.append(path)
for path in missing:
    print("not compiled by the Windows build:", path)
print(f"{len(tracked)} tracked files, {len(missing)} Windows sources not compiled")
sys.exit(1 if missing else 0)
