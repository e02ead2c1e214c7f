#!/usr/bin/python3
"""Times tondra-develop against LibRaw's own dcraw_emu, in one run, on the same files.

For every real raw fixture and two generated 24-megapixel negative DNGs (a Bayer mosaic, as cameras write,
and linear three-sample data, as scanners write):
  decode    dcraw_emu -T (LibRaw's full-size decode to TIFF: the baseline)
  full      tondra-develop render, full size to JPEG (the whole conversion)
  first     tondra-develop render with max_side 1600 and no sample file yet: the first preview of a photo,
            which decodes it and writes its sample
  preview   the same render with the sample present: the preview of a registered photo, what every change
            of a setting costs
Each is run once to warm the caches, then --runs times, the four in turn so that each ratio compares runs
made under the same load; medians count.
Goals: full / decode <= 0.2 for the 24-megapixel negatives and <= 1.0 for every file; preview / full <= 0.5
for every file (registered photos). first / full is printed as well.
With --old, another tondra-develop (an earlier build) makes the same full conversion in turn with this one, so
that the two compare under the same load: its full / decode is printed beside this one's.

Usage: bench/develop.py [--build build] [--runs 5] [--old OTHER/tondra-develop] [--check]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from benchlib import REPO, finish, machine, options, raw_fixtures, run

sys.path.insert(0, str(REPO / "tests" / "support"))


BIG_GOAL = 0.2  # a 24-megapixel negative's full conversion against dcraw_emu's decode

# The core as the engine's worker starts it (engine/app/filmapi/develop.py): with OpenMP's passive waiting set.
CORE_ENV = {**os.environ, "OMP_WAIT_POLICY": os.environ.get("OMP_WAIT_POLICY", "PASSIVE")}


def timed(cmd, stdin=None, must_create=None, env=None):
    elapsed, out = run(cmd, stdin, env)
    # dcraw_emu exits 0 even when it cannot open a file: check its output.
    if must_create is not None:
        if not Path(must_create).exists():
            raise SystemExit(f"no output from: {' '.join(map(str, cmd))}\n{out}")
        Path(must_create).unlink()
    return elapsed


def main():
    ap = options(__doc__, "a goal")
    ap.add_argument("--old", help="an earlier tondra-develop, timed in turn with this one")
    a = ap.parse_args()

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

        sample = work / "photo.sample"

        def render(raw, max_side, keep=False, program=develop):
            req = {"input": str(raw), "output": str(work / "out.jpg"), "format": "jpg", "quality": 95,
                   "calibration": str(calibration), "max_side": max_side}
            if keep:
                req["sample"] = str(sample)
            return timed([program, "render", "--request", "-"], stdin=json.dumps(req), must_create=work / "out.jpg",
                         env=CORE_ENV)

        rows = []
        print(f"{'file':34s} {'decode':>8s} {'full':>8s} {'ratio':>6s} {'first':>8s} {'f/full':>6s}"
              f" {'preview':>8s} {'p/full':>6s}" + (f" {'old':>8s} {'o/dec':>6s}" if a.old else ""))
        for f in files:
            runs = {k: [] for k in ("decode", "full", "first", "preview", "ratio", "first_share", "share", "old",
                                    "old_ratio")}
            for i in range(a.runs + 1):
                decode = timed([dcraw, "-T", "-Z", work / "ref.tiff", f], must_create=work / "ref.tiff")
                full = render(f, 0)
                old = render(f, 0, program=a.old) if a.old else 0.0
                sample.unlink(missing_ok=True)
                first = render(f, 1600, keep=True)
                if not sample.exists():
                    raise SystemExit(f"no sample written for {f.name}")
                preview = render(f, 1600, keep=True)
                if i == 0:
                    continue  # warm-up
                for k, v in (("decode", decode), ("full", full), ("first", first), ("preview", preview),
                             ("ratio", full / decode), ("first_share", first / full), ("share", preview / full),
                             ("old", old), ("old_ratio", old / decode)):
                    runs[k].append(v)
            m = {k: statistics.median(v) for k, v in runs.items()}
            rows.append((f.name, m["decode"], m["full"], m["preview"], m["ratio"], m["share"], m["first_share"]))
            print(f"{f.name:34s} {m['decode']:8.3f} {m['full']:8.3f} {m['ratio']:6.2f} {m['first']:8.3f}"
                  f" {m['first_share']:6.2f} {m['preview']:8.3f} {m['share']:6.2f}"
                  + (f" {m['old']:8.3f} {m['old_ratio']:6.2f}" if a.old else ""), flush=True)
        total_decode = sum(r[1] for r in rows)
        total_full = sum(r[2] for r in rows)
        print(f"{'all files':34s} {total_decode:8.3f} {total_full:8.3f} {total_full / total_decode:6.2f}")
        worst = max(r[4] for r in rows)
        worst_big = max(r[4] for r in rows[-len(big):])
        worst_share = max(r[5] for r in rows)
        worst_first = max(r[6] for r in rows)
        ok = worst <= 1.0 and worst_big <= BIG_GOAL and worst_share <= 0.5
        print(f"worst ratio {worst:.2f} (goal <= 1.0); 24-megapixel full / decode {worst_big:.2f} (goal <= {BIG_GOAL});"
              f" worst preview / full {worst_share:.2f} (goal <= 0.5; first previews {worst_first:.2f});"
              f" {machine()}")
        finish(ok, a.check)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
