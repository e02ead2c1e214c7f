#!/usr/bin/python3
"""Times tondra-develop against LibRaw's own dcraw_emu, in one run, on the same files.

For every real raw fixture and two generated 24-megapixel negative DNGs (a Bayer mosaic, as cameras write,
and linear three-sample data, as scanners write):
  decode    dcraw_emu -T (LibRaw's full-size decode to TIFF: the baseline)
  full      tondra-develop render, full size to JPEG (the whole conversion)
  preview   tondra-develop render with max_side 1600 (the fast preview path)
Each is run once to warm the caches, then --runs times, the three in turn so that each ratio compares runs
made under the same load; medians count.
Goals: full / decode <= 0.25 for the 24-megapixel negatives and <= 1.0 for every file; preview / full <= 0.5
for every file.

Usage: bench/develop.py [--build build] [--runs 5] [--check]
"""
import json
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from benchlib import REPO, finish, machine, options, raw_fixtures, run

sys.path.insert(0, str(REPO / "tests" / "support"))


def timed(cmd, stdin=None, must_create=None):
    elapsed, out = run(cmd, stdin)
    # dcraw_emu exits 0 even when it cannot open a file: check its output.
    if must_create is not None:
        if not Path(must_create).exists():
            raise SystemExit(f"no output from: {' '.join(map(str, cmd))}\n{out}")
        Path(must_create).unlink()
    return elapsed


def main():
    a = options(__doc__, "a goal").parse_args()

    develop = Path(a.build) / "share" / "tondra-converter" / "engine" / "tondra-develop"
    dcraw = shutil.which("dcraw_emu")
    if not develop.exists() or not dcraw:
        raise SystemExit(f"need {develop} (build first) and dcraw_emu (libraw-bin)")
    calibration = REPO / "engine" / "kordan" / "calibration.json"
    fixtures = raw_fixtures()

    work = Path(tempfile.mkdtemp(prefix="tondra-bench-"))
    try:
        import make_negative
        big = [work / "negative-24mp.dng", work / "negative-24mp-linear.dng"]
        positive = make_negative.make(str(big[0]), 6000, 4000)
        make_negative.make(str(big[1]), 6000, 4000, linear=True, positive=positive)
        files = sorted(p for p in fixtures.iterdir() if p.suffix.lower() in (".crw", ".dng", ".kdc")) + big

        def render(raw, max_side):
            req = {"input": str(raw), "output": str(work / "out.jpg"), "format": "jpg", "quality": 95,
                   "calibration": str(calibration), "max_side": max_side}
            return timed([develop, "render", "--request", "-"], stdin=json.dumps(req), must_create=work / "out.jpg")

        rows = []
        print(f"{'file':34s} {'decode':>8s} {'full':>8s} {'ratio':>6s} {'preview':>8s} {'p/full':>6s}")
        for f in files:
            runs = {"decode": [], "full": [], "preview": [], "ratio": [], "share": []}
            for i in range(a.runs + 1):
                decode = timed([dcraw, "-T", "-Z", work / "ref.tiff", f], must_create=work / "ref.tiff")
                full = render(f, 0)
                preview = render(f, 1600)
                if i == 0:
                    continue  # warm-up
                runs["decode"].append(decode)
                runs["full"].append(full)
                runs["preview"].append(preview)
                runs["ratio"].append(full / decode)
                runs["share"].append(preview / full)
            decode, full, preview, ratio, share = (statistics.median(runs[k])
                                                   for k in ("decode", "full", "preview", "ratio", "share"))
            rows.append((f.name, decode, full, preview, ratio, share))
            print(f"{f.name:34s} {decode:8.3f} {full:8.3f} {ratio:6.2f} {preview:8.3f} {share:6.2f}", flush=True)
        total_decode = sum(r[1] for r in rows)
        total_full = sum(r[2] for r in rows)
        print(f"{'all files':34s} {total_decode:8.3f} {total_full:8.3f} {total_full / total_decode:6.2f}")
        worst = max(r[4] for r in rows)
        worst_big = max(r[4] for r in rows[-len(big):])
        worst_share = max(r[5] for r in rows)
        ok = worst <= 1.0 and worst_big <= 0.25 and worst_share <= 0.5
        print(f"worst ratio {worst:.2f} (goal <= 1.0); 24-megapixel full / decode {worst_big:.2f} (goal <= 0.25);"
              f" worst preview / full {worst_share:.2f} (goal <= 0.5); {machine()}")
        finish(ok, a.check)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
