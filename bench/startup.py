#!/usr/bin/env python3
"""Start-up of ostrel.exe under Wine against the floor: a trivial helper program and cmd.exe, side by side."""

import os
import subprocess
import sys
import time

build = sys.argv[1]
exe = os.path.join(build, "ostrel.exe")
trivial = os.path.join(build, "helpers", "trivial.exe")
runs = 40


def best(command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["wine"] + command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 4]  # lower quartile: steady, but not the lucky outlier


floor = best([trivial])
cmd = best(["cmd", "/c", "rem"])
for name, command in (("ostrel --version", [exe, "--version"]), ("ostrel --eval 1", [exe, "--eval", "1"])):
    t = best(command)
    print(f"{'start-up: ' + name:48} {t * 1e3:10.3f} ms   {t / floor:6.2f}x trivial.exe   {t / cmd:6.2f}x cmd /c rem")
