#!/usr/bin/env python3
"""SHA-256 of 64 MiB in ostrel (in process, under Wine) against sha256sum on the same bytes, side by side."""

import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
program = os.path.join(build, "bench", "bench_sha256.exe")
size = 64 << 20

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "input.bin")
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    windows_path = subprocess.run(["winepath", "-w", path], capture_output=True, text=True).stdout.strip()
    digest, ostrel_seconds = subprocess.run(["wine", program, windows_path], capture_output=True, text=True,
                                            check=True).stdout.split()
    reference = 1e300
    for _ in range(3):
        start = time.perf_counter()
        out = subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout
        reference = min(reference, time.perf_counter() - start)
    if out.split()[0] != digest:
        sys.exit("sha256: the digests differ")
    t = float(ostrel_seconds)
    print(f"{'sha256 of 64 MiB':48} {t * 1e3:10.3f} ms   {t / reference:6.2f}x sha256sum"
          f"   ({size / t / 1e6:.3g} MB/s)")
