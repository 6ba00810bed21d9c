"""Times pixwash.batch on a local Dask cluster of 2 and 4 worker processes
against pixhost's own --out-dir batch (--jobs 2, --jobs 4 and every core)
and pixhost run once per picture from a shell loop: `make bench-python`.

    python3 bench/python_batch.py [COUNT] [WIDTH HEIGHT]

Every run starts from an empty output folder; each figure is the best of
three. The cluster's start is timed apart from the batch on it.
"""
from __future__ import annotations

import logging
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from distributed import Client, LocalCluster
from PIL import Image

from pixwash import _locate
from pixwash.batch import filter_files

FILTER = "Sepia"
RUNS = 3


def best(work, clean) -> float:
    times = []
    for _ in range(RUNS):
        clean()
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> None:
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (320, 240)
    pixhost = _locate.pixhost()
    work = Path(tempfile.mkdtemp(prefix="pixwash-bench-"))
    source, out = work / "in", work / "out"
    source.mkdir()
    rng = np.random.default_rng(1)
    # Smooth pictures with some noise, as photographs are.
    ramp = np.linspace(0, 200, width)[None, :, None]
    for i in range(count):
        noise = rng.integers(0, 40, (height, width, 3))
        Image.fromarray((ramp + noise).astype(np.uint8), "RGB").save(source / f"{i:04}.png")

    def clean() -> None:
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()

    files = sorted(source.iterdir())
    loop = "for f in \"$1\"/*.png; do \"$0\" Sepia \"$f\" \"$2/${f##*/}\" || exit 1; done"
    print(f"{count} pictures of {width} x {height} (PNG), {FILTER}, best of {RUNS}:")
    t = best(lambda: subprocess.run(["sh", "-c", loop, pixhost, str(source), str(out)], check=True), clean)
    print(f"  pixhost, a shell loop          {t:7.2f} s")
    for jobs in (["--jobs", "2"], ["--jobs", "4"], []):
        command = [pixhost, *jobs, FILTER, "--out-dir", str(out), str(source)]
        t = best(lambda: subprocess.run(command, check=True, stderr=subprocess.DEVNULL), clean)
        print(f"  pixhost --out-dir {' '.join(jobs) or '(every core)':12} {t:7.2f} s")
    for workers in (2, 4):
        start = time.perf_counter()
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
                          silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            client.wait_for_workers(workers)
            started = time.perf_counter() - start

            def batch() -> None:
                summary = filter_files(files, FILTER, out, client=client, progress=False)
                assert len(summary.written) == count, summary

            t = best(batch, clean)
        print(f"  pixwash.batch, {workers} workers      {t:7.2f} s  (the cluster started in {started:.2f} s)")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
