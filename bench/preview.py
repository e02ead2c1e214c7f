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
import json
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from benchlib import REPO, finish, machine, options, run

sys.path.insert(0, str(REPO / "tests" / "support"))


def main():
    ap = options(__doc__)
    ap.add_argument("--changes", type=int, default=10)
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
            elapsed, _ = run([develop, "render", "--request", "-"], request)
            if i > 0:  # the first warms the caches
                renders.append(elapsed)

        _, out = run([driver, raw, str(a.changes)])
        changes = [float(line.split()[1]) for line in out.splitlines() if line.startswith("change ")]

        render, change = statistics.median(renders), statistics.median(changes)
        print(f"bare render  median {render:.3f} s over {len(renders)} runs")
        print(f"change       median {change:.3f} s over {len(changes)} changes"
              f" (min {min(changes):.3f}, max {max(changes):.3f})")
        ok = change <= render + 0.35
        print(f"change - render {change - render:.3f} s (goal <= 0.35 s); {machine()}")
        finish(ok, a.check)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
