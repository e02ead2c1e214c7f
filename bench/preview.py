#!/usr/bin/python3
"""Times a settings change in the preview against one bare preview render of the same file, in one run.

On a generated 24-megapixel negative DNG:
  render   tondra-develop render with max_side 1600 and the engine's preview settings, the whole
           process (the baseline: the least a new picture can cost)
  change   build/bench/previewbench: the stand-in engine of the build tree (API server and worker)
           with the application's preview model; after a first preview, the warmth is changed --changes
           times and each time the seconds from the start of the run to the new After picture count
           (registration, submission, the worker, the render, the polls and the decoding included)
Medians count: of --runs bare renders, and of the changes.
Goal: change <= render + 0.35 s (one 0.25-second pause of the preview's poll loop and a little).

Usage: bench/preview.py [--build build] [--runs 5] [--changes 10] [--check]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--changes", type=int, default=10)
    ap.add_argument("--check", action="store_true", help="exit 1 when the goal is missed")
    a = ap.parse_args()

    engine = Path(a.build) / "share" / "tondra-converter" / "engine"
    develop = engine / "tondra-develop"
    driver = Path(a.build) / "bench" / "previewbench"
    if not develop.exists() or not driver.exists():
        raise SystemExit(f"need {develop} and {driver} (build first)")

    work = Path(tempfile.mkdtemp(prefix="tondra-previewbench-"))
    try:
        import make_negative
        raw = work / "negative-24mp.dng"
        make_negative.make(str(raw), 6000, 4000)

        request = json.dumps({"input": str(raw), "output": str(work / "out.jpg"), "format": "jpg", "quality": 90,
                              "max_side": 1600, "calibration": str(engine / "kordan" / "calibration.json"),
                              "settings": {"warmth": 20}})
        renders = []
        for i in range(a.runs + 1):
            t = time.perf_counter()
            p = subprocess.run([develop, "render", "--request", "-"], input=request, capture_output=True, text=True)
            elapsed = time.perf_counter() - t
            if p.returncode != 0:
                raise SystemExit(f"render failed: {p.stderr}")
            if i > 0:  # the first warms the caches
                renders.append(elapsed)

        p = subprocess.run([driver, raw, str(a.changes)], capture_output=True, text=True)
        if p.returncode != 0:
            raise SystemExit(f"previewbench failed:\n{p.stdout}{p.stderr}")
        changes = [float(line.split()[1]) for line in p.stdout.splitlines() if line.startswith("change ")]

        render, change = statistics.median(renders), statistics.median(changes)
        print(f"bare render  median {render:.3f} s over {len(renders)} runs")
        print(f"change       median {change:.3f} s over {len(changes)} changes"
              f" (min {min(changes):.3f}, max {max(changes):.3f})")
        ok = change <= render + 0.35
        print(f"change - render {change - render:.3f} s (goal <= 0.35 s); cores {os.cpu_count()},"
              f" load {os.getloadavg()[0]:.1f}")
        if a.check and not ok:
            sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
