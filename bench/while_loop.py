#!/usr/bin/env python3
"""The benchmark while loop under Wine against CPython's same loop run natively: time (ostrel's start-up, measured
in the same run, subtracted; CPython's loop timed inside its own process) and the memory kept per iteration
(peak of a run twice as long)."""

import os
import resource
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
exe = os.path.abspath(os.path.join(build, "ostrel.exe"))
iterations = 100000
runs = 7

KELM = """i := 0
s := 0
while (i < {n}) (
  data bind --i (i + 1)
  data bind --s (s + i)
)
s
"""
PYTHON = """import sys, time
start = time.perf_counter()
i = 0
s = 0
while i < {n}:
    i = i + 1
    s = s + i
print(time.perf_counter() - start, file=sys.stderr)
print(s)
"""


def measured(command, folder):
    """(seconds, peak KiB, stdout) of one run, in a child of its own so that the peak is its own."""
    probe = (
        "import resource, subprocess, sys, time\n"
        "start = time.perf_counter()\n"
        "out = subprocess.run(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,"
        " stderr=subprocess.DEVNULL, cwd=sys.argv[1]).stdout\n"
        "seconds = time.perf_counter() - start\n"
        "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
        "sys.stdout.buffer.write(f'{seconds} {peak}\\n'.encode() + out)\n")
    result = subprocess.run([sys.executable, "-c", probe, folder] + command, stdout=subprocess.PIPE,
                            check=True).stdout
    head, _, out = result.partition(b"\n")
    seconds, peak = head.split()
    return float(seconds), int(peak), out.decode("utf-8", "replace").strip()


def best(command, folder):
    results = [measured(command, folder) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results), results[0][2]


def python_loop(script, folder):
    """(seconds of the loop alone, stdout) of CPython running the loop natively."""
    result = subprocess.run([sys.executable, script], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            check=True)
    return float(result.stderr.decode().split()[-1]), result.stdout.decode().strip()


with tempfile.TemporaryDirectory() as folder:
    for n in (iterations, 2 * iterations):
        with open(os.path.join(folder, f"loop{n}.kelm"), "w", newline="\n") as f:
            f.write(KELM.format(n=n))
        with open(os.path.join(folder, f"loop{n}.py"), "w") as f:
            f.write(PYTHON.format(n=n))
    # The three are taken in turns, so that a busy moment of the machine falls on all of them alike.
    start_ups, loops, references = [], [], []
    out = python_out = ""
    for _ in range(runs):
        start_ups.append(measured(["wine", exe, "--eval", "1"], folder)[0])
        seconds, peak, out = measured(["wine", exe, f"loop{iterations}.kelm"], folder)
        loops.append((seconds, peak))
        reference, python_out = python_loop(f"loop{iterations}.py", folder)
        references.append(reference)
    start_up = min(start_ups)
    kelm = min(seconds for seconds, _ in loops)
    peak = min(peak for _, peak in loops)
    _, peak_long, _ = best(["wine", exe, f"loop{2 * iterations}.kelm"], folder)
    if out != python_out:
        print(f"while loop: ostrel answered {out!r}, python {python_out!r}")
    loop = kelm - start_up
    reference = min(references)
    print(f"{'while loop: 100,000 iterations (start-up off)':48} {loop * 1e3:10.3f} ms   "
          f"{loop / reference:6.2f}x CPython's same loop   ({iterations / loop:.3g} iterations/s)")
    kept = (peak_long - peak) * 1024 / iterations
    print(f"{'  memory kept per iteration':48} {kept:10.1f} B    (peak {peak / 1024:.1f} MiB, "
          f"{peak_long / 1024:.1f} MiB at 200,000)")
