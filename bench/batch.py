#!/usr/bin/python3
"""Times a roll of negatives converted by the engine against LibRaw's dcraw_emu decoding them, in one run.

A roll of --count generated 24-megapixel negative DNGs (one scene, the backlight a little brighter or darker
from frame to frame, every other frame mirrored):
  decode   dcraw_emu -T on each file, one after the other (LibRaw's full-size decode to TIFF: the baseline)
  roll     the build tree's engine (API server and worker started as the application starts them), the files
           handed over by path, from the batch's start until it is done and its JPEGs are saved
The two alternate --runs times (after one warm-up roll) so that each ratio compares runs made under the
same load; medians count.
Goal: roll / decode <= 0.25.

Usage: bench/batch.py [--build build] [--count 36] [--runs 3] [--check]
"""
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

from benchlib import REPO, finish, machine, options, run

sys.path.insert(0, str(REPO / "tests" / "support"))
sys.path.insert(0, str(REPO / "tests" / "engine"))

GOAL = 0.25


def make_roll(folder: Path, count: int, width: int, height: int) -> list:
    """The frames of one roll: exposing a 24-megapixel scene takes seconds, so it is exposed once and each
    frame varies the light and the direction."""
    import numpy as np
    import make_negative
    value = make_negative.expose(make_negative.test_chart(width, height), make_negative.DEFAULT_FILM)
    paths = []
    for i in range(count):
        frame = value * (0.8 + 0.2 * ((i * 7) % 11) / 10)
        if i % 2:
            frame = frame[:, ::-1]
        p = folder / f"frame-{i + 1:02d}.dng"
        make_negative.write_dng(str(p), np.ascontiguousarray(frame))
        paths.append(str(p))
    return paths


def decode_all(dcraw: str, paths: list, work: Path) -> float:
    out = work / "ref.tiff"
    t = time.perf_counter()
    for p in paths:
        _, printed = run([dcraw, "-T", "-Z", str(out), p])
        # dcraw_emu exits 0 even when it cannot open a file: check its output.
        if not out.exists():
            raise SystemExit(f"dcraw_emu made nothing of {p}\n{printed}")
        out.unlink()
    return time.perf_counter() - t


def convert_roll(eng, paths: list, label: str) -> float:
    t = time.perf_counter()
    jid = eng.batch(paths, extras={"save_as": "jpg"}, label=label)
    j = eng.wait_job(jid, lambda j: j["state"] in ("done", "failed"), timeout=900)
    elapsed = time.perf_counter() - t
    saved = j.get("saved", {})
    if j["state"] != "done" or j["progress"]["ok"] != len(paths) or saved.get("count") != len(paths):
        raise SystemExit(f"the roll did not convert: {j}\n{eng.log_text()}")
    shutil.rmtree(saved["path"], ignore_errors=True)
    return elapsed


def main():
    ap = options(__doc__)
    ap.set_defaults(runs=3)
    ap.add_argument("--count", type=int, default=36)
    ap.add_argument("--width", type=int, default=6000)
    ap.add_argument("--height", type=int, default=4000)
    a = ap.parse_args()

    engine_dir = Path(a.build) / "share" / "tondra-converter" / "engine"
    dcraw = shutil.which("dcraw_emu")
    if not (engine_dir / "tondra-develop").exists() or not dcraw:
        raise SystemExit(f"need {engine_dir} (build first) and dcraw_emu (libraw-bin)")
    from launch import LaunchedEngine

    work = Path(tempfile.mkdtemp(prefix="tondra-batchbench-"))
    eng = None
    try:
        print(f"making {a.count} negatives of {a.width}x{a.height} ...", flush=True)
        paths = make_roll(work, a.count, a.width, a.height)
        (work / "home").mkdir()
        eng = LaunchedEngine(engine_dir, work / "home")
        eng.start()
        eng.ok("PUT", "/api/local/settings", json={"save_to": str(work / "Converted"), "open_when_done": False})

        decodes, rolls, ratios = [], [], []
        print(f"{'run':>4s} {'decode':>8s} {'roll':>8s} {'ratio':>6s}")
        for i in range(a.runs + 1):
            decode = decode_all(dcraw, paths, work)
            roll = convert_roll(eng, paths, f"Roll {i}")
            print(f"{'warm' if i == 0 else i:>4} {decode:8.2f} {roll:8.2f} {roll / decode:6.2f}", flush=True)
            if i == 0:
                continue
            decodes.append(decode)
            rolls.append(roll)
            ratios.append(roll / decode)
        ratio = statistics.median(ratios)
        decode, roll = statistics.median(decodes), statistics.median(rolls)
        print(f"{a.count} photos: decode {decode:.2f} s ({decode / a.count:.3f} s each), roll {roll:.2f} s "
              f"({roll / a.count:.3f} s each); ratio {ratio:.2f} (goal <= {GOAL}); {machine()}")
        finish(ratio <= GOAL, a.check)
    finally:
        if eng is not None:
            eng.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
