#!/usr/bin/env python3
"""Long runs of ostrel.exe under Wine: a session of many statements on standard input (time and peak memory per
statement, against a session a tenth as long), many native runs and many pipelines with redirections in one
session (what the shell keeps afterwards: threads, child processes, files it still holds).

Usage: long_runs.py BUILD_DIR [--statements N] [--runs N] [--pipelines N]"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("--statements", type=int, default=100000)
parser.add_argument("--runs", type=int, default=2000)
parser.add_argument("--pipelines", type=int, default=200)
options = parser.parse_args()
exe = os.path.abspath(os.path.join(options.build, "ostrel.exe"))


def session(text, folder):
    """Runs one session in a child of its own, so that its peak memory is its own: (seconds, peak KiB, stdout)."""
    probe = (
        "import resource, subprocess, sys, time\n"
        "start = time.perf_counter()\n"
        "out = subprocess.run(['wine', sys.argv[1]], input=sys.stdin.buffer.read(), stdout=subprocess.PIPE,"
        " stderr=subprocess.DEVNULL, cwd=sys.argv[2]).stdout\n"
        "seconds = time.perf_counter() - start\n"
        "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
        "sys.stdout.buffer.write(f'{seconds} {peak}\\n'.encode() + out)\n")
    result = subprocess.run([sys.executable, "-c", probe, exe, folder], input=text.encode(),
                            stdout=subprocess.PIPE, check=True).stdout
    head, _, out = result.partition(b"\n")
    seconds, peak = head.split()
    return float(seconds), int(peak), out.decode("utf-8", "replace")


def statements(count):
    lines = []
    for i in range(count):
        lines.append(f"x := {i} + 1" if i % 10 else "x")
    return "\n".join(lines) + "\n"


with tempfile.TemporaryDirectory() as folder:
    small = max(options.statements // 10, 1)
    t_small, m_small, _ = session(statements(small), folder)
    t_large, m_large, _ = session(statements(options.statements), folder)
    per = (m_large - m_small) * 1024 / max(options.statements - small, 1)
    print(f"{f'session: {options.statements:,} statements':48} {t_large * 1e3:10.3f} ms   "
          f"{t_large / t_small:6.2f}x {small:,} statements   ({options.statements / t_large:.3g} statements/s)")
    print(f"{'  peak memory':48} {m_large / 1024:10.1f} MiB  {m_large / m_small:6.2f}x {small:,} statements"
          f"   ({per:.0f} bytes kept per statement)")

    for label, count, line in (("native runs", options.runs, "trivial"),
                               ("pipelines with redirections", options.pipelines,
                                '{ print line | cat > "out.txt" }')):
        text = "parent_stats\n" + (line + "\n") * count + "parent_stats\n"
        seconds, peak, out = session(text, folder)
        stats = [l for l in out.splitlines() if l.startswith("threads ")]
        before = stats[0] if stats else "no answer"
        after = stats[1] if len(stats) >= 2 else "no answer"
        removable = "n/a"
        target = os.path.join(folder, "out.txt")
        if os.path.exists(target):
            os.remove(target)
            removable = "removable"
        print(f"{f'session: {count:,} {label}':48} {seconds * 1e3:10.3f} ms   ({count / seconds:.3g} runs/s)"
              f"   peak {peak / 1024:.1f} MiB")
        print(f"{'  before / after':48} {before} / {after}; output file {removable}")
