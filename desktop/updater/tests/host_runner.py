#!/usr/bin/env python3
"""Runs a test program under Wine and, while it runs, the Linux programs it asks for.

    host_runner.py WINE PROGRAM [ARGS...]

A Windows process cannot start a Linux program, so the test program writes a job into a spool
folder (QUINTELL_HOST_SPOOL, as Wine shows it): <id>.job holds {"argv": [...], "service": bool}.
A program's answer, <id>.done, is its exit code; a service's is its first line of output, and
the service runs until <id>.stop appears (its standard input then closes) or the test program
ends. Arguments that are Windows paths (Z:\\..., C:\\...) are turned into Linux paths.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

DRIVE_PATH = re.compile(r"^([A-Za-z]):[\\/]")


def linux_path(argument):
    match = DRIVE_PATH.match(argument)
    if not match:
        return argument
    rest = argument[3:].replace("\\", "/")
    drive = match.group(1).lower()
    if drive == "z":
        return "/" + rest
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive + ":", rest)


def answer(spool, job_id, text):
    partial = os.path.join(spool, job_id + ".done.partial")
    with open(partial, "w") as f:
        f.write(text)
    os.rename(partial, os.path.join(spool, job_id + ".done"))


def start(spool, job_id, services):
    with open(os.path.join(spool, job_id + ".job")) as f:
        job = json.load(f)
    argv = [linux_path(a) for a in job["argv"]]
    if not job["service"]:
        code = subprocess.call(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        answer(spool, job_id, str(code))
        return
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    answer(spool, job_id, process.stdout.readline())
    services[job_id] = process


def stop(process):
    process.stdin.close()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    wine, program, *args = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="quintell-host-jobs-") as spool:
        env = dict(os.environ, QUINTELL_HOST_SPOOL="Z:" + spool.replace("/", "\\"))
        test = subprocess.Popen([wine, program, *args], env=env, stdin=subprocess.DEVNULL)
        services = {}
        seen = set()
        # The spool is a folder on disk that Wine writes: polled, as there is no event to wait on.
        while test.poll() is None:
            for name in sorted(os.listdir(spool)):
                job_id, kind = os.path.splitext(name)
                if kind == ".job" and job_id not in seen:
                    seen.add(job_id)
                    start(spool, job_id, services)
                elif kind == ".stop" and job_id in services:
                    stop(services.pop(job_id))
            time.sleep(0.005)
        for process in services.values():
            stop(process)
        sys.exit(test.returncode)


if __name__ == "__main__":
    main()
