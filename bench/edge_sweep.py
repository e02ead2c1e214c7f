#!/usr/bin/python3
"""Which photos of the real film edge the core reads: a sweep over the ways real photos show it.

The positive in ../shared/fixtures/edge (a scan of one frame of Kodak Portra 160 with both rebates, inverted,
letters about 25 px high) is changed as pictures found in the wild are (scaled, turned, mirrored, cropped,
set in a larger photo or beside a second frame, saved as a JPEG), put back onto a negative film model (colour
films of several masks and contrasts, or turned grey onto black-and-white film), seen by a camera (out of
focus, noisy) and written as a linear DNG; then `tondra-develop analyse` reads its edge. What was black round
the film in the positive (a scanner's or light table's open light) becomes clear film, as it would.

Each condition is right (Kodak Portra 160), nothing, or WRONG (another film named: worse than nothing).
This is for finding what fails, not a test: it passes or fails nothing.

Usage: bench/edge_sweep.py [--build build | --develop PROGRAM] [--only WORD] [--keep DIR] [--jobs 3] [--json FILE]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
from PIL import Image

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "support"))

import film_photo  # noqa: E402
import make_negative  # noqa: E402
import photo_flaws  # noqa: E402

FIXTURES = Path(os.environ.get("TONDRA_FIXTURES", REPO.parent / "shared" / "fixtures"))
POSITIVE = FIXTURES / "edge" / "portra160-rebate-pos.jpg"
CALIBRATION = REPO / "engine" / "kordan" / "calibration.json"
RIGHT = "kodak-portra-160"
LETTER = 25  # the positive's letters, in pixels

FILMS = {
    "colour": make_negative.DEFAULT_FILM,
    "portra160": make_negative.film_from_calibration(CALIBRATION, RIGHT),
    **make_negative.UNKNOWN_FILMS,
    "bw": make_negative.BW_FILM,
    "fomapan": make_negative.film_from_calibration(CALIBRATION, "foma-fomapan-100"),
    "tri-x": make_negative.film_from_calibration(CALIBRATION, "kodak-tri-x-400"),
}


def condition(letter=LETTER, degrees=0, turns=0, mirrored=False, film="colour", crop="full", quality=None,
              blur=0.0, electrons=None):
    return dict(letter=letter, degrees=degrees, turns=turns, mirrored=mirrored, film=film, crop=crop,
                quality=quality, blur=blur, electrons=electrons)


CONDITIONS = {
    **{f"letters{n}": condition(letter=n) for n in (8, 10, 12, 16, 25, 40, 70)},
    **{f"tilt{d}": condition(degrees=d) for d in (2, 5, 10, 20)},
    "tilt-5": condition(degrees=-5),
    "tilt5-12px": condition(degrees=5, letter=12),
    "tilt10-16px": condition(degrees=10, letter=16),
    "tilt20-40px": condition(degrees=20, letter=40),
    **{f"turn{90 * t}": condition(turns=t) for t in (1, 2, 3)},
    "mirrored": condition(mirrored=True),
    "mirrored-turn90": condition(mirrored=True, turns=1),
    "mirrored-12px": condition(mirrored=True, letter=12),
    **{f"film-{f}": condition(film=f) for f in FILMS if f != "colour"},
    "bw-12px": condition(film="bw", letter=12),
    "bw-10px": condition(film="bw", letter=10),
    "bw-40px": condition(film="bw", letter=40),
    "bw-tilt10": condition(film="bw", degrees=10),
    "tri-x-turn270": condition(film="tri-x", turns=3),
    "fomapan-16px-mirrored": condition(film="fomapan", letter=16, mirrored=True),
    "crop-top": condition(crop="top"),
    "crop-rebate": condition(crop="rebate"),
    "crop-rebate-70px": condition(crop="rebate", letter=70),
    "crop-top-12px": condition(crop="top", letter=12),
    "in-larger": condition(crop="larger"),
    "in-larger-10px": condition(crop="larger", letter=10),
    "on-desk": condition(crop="desk"),
    "on-desk-16px-tilt5": condition(crop="desk", letter=16, degrees=5),
    "sleeve": condition(crop="sleeve"),
    "sleeve-12px": condition(crop="sleeve", letter=12),
    "sleeve-bw-16px": condition(crop="sleeve", letter=16, film="bw"),
    "jpeg75": condition(quality=75),
    "jpeg50": condition(quality=50),
    "jpeg60-12px": condition(quality=60, letter=12),
    "soft1.5": condition(blur=1.5),
    "soft3": condition(blur=3),
    "soft2-40px": condition(blur=2, letter=40),
    "noise300": condition(electrons=300),
    "noise100": condition(electrons=100),
    "noise300-12px": condition(electrons=300, letter=12),
    "phone-10px": condition(letter=10, blur=0.7, electrons=400, quality=80),
    "phone-16px-tilt3": condition(letter=16, degrees=3, blur=1, electrons=300, quality=80),
    "scan-bw-70px-jpeg": condition(letter=70, film="bw", quality=70),
}


def positive_for(c):
    """The positive as the condition shows it, a PIL image."""
    im = Image.open(POSITIVE).convert("RGB")
    if c["crop"] == "top":  # the frame with its top rebate only
        im = im.crop((0, 0, im.width, 780))
    elif c["crop"] == "rebate":  # a close view of the top rebate
        im = im.crop((0, 0, im.width, 150))
    elif c["crop"] == "sleeve":  # two frames of the strip side by side, as a sleeve scan shows them
        two = Image.new("RGB", (2 * im.width, im.height))
        two.paste(im, (0, 0))
        two.paste(im, (im.width, 0))
        im = two
    scale = c["letter"] / LETTER
    im = photo_flaws.web_positive(im, scale, c["quality"])
    if c["degrees"]:
        im = im.rotate(c["degrees"], resample=Image.BICUBIC, expand=True, fillcolor=(0, 0, 0))
    if c["crop"] == "larger":  # the film in a larger photo, black round it (a scanner's lid)
        im = photo_flaws.in_black(im, 0.35)
    elif c["crop"] == "desk":  # or lying on a desk
        pad = int(0.35 * max(im.size))
        rng = np.random.default_rng(5)
        yy, xx = np.mgrid[0:im.height + 2 * pad, 0:im.width + 2 * pad]
        wood = 120 + 40 * np.sin(xx / 37.0 + 3 * np.sin(yy / 90.0)) + rng.normal(0, 6, xx.shape)
        desk = Image.fromarray(np.clip(np.stack([wood, 0.75 * wood, 0.5 * wood], axis=-1), 0, 255).astype(np.uint8))
        desk.paste(im, (pad, int(0.6 * pad)))
        im = desk
    return im


def make(c, path):
    film = FILMS[c["film"]]
    value = photo_flaws.negative(positive_for(c), film)
    value = np.rot90(value, k=-c["turns"], axes=(0, 1))
    if c["mirrored"]:
        value = value[:, ::-1]
    value = photo_flaws.defocus(np.ascontiguousarray(value), c["blur"])
    if c["electrons"]:
        value = photo_flaws.sensor_noise(value, c["electrons"])
    make_negative.write_dng(str(path), np.clip(value, 0, 1), linear=True)


def read(develop, path):
    trace = path.with_suffix(".reading.json")
    trace.unlink(missing_ok=True)
    t = time.perf_counter()
    p = subprocess.run([str(develop), "analyse", "--input", str(path), "--calibration", str(CALIBRATION)],
                       capture_output=True, text=True, timeout=120, env={**os.environ, "TONDRA_EDGE_TRACE": str(trace)})
    seconds = time.perf_counter() - t
    readings = json.loads(trace.read_text())["readings"] if trace.exists() else 0
    trace.unlink(missing_ok=True)
    if p.returncode != 0:
        return {"verdict": "FAILED", "lines": [p.stderr.strip()], "seconds": seconds, "readings": readings}
    edge = json.loads(p.stdout)["edge"]
    verdict = "right" if edge["stock"] == RIGHT else "nothing" if edge["stock"] is None else "WRONG"
    return {"verdict": verdict, "stock": edge["stock"], "lines": edge["lines"], "frame": edge["frame"],
            "seconds": seconds, "readings": readings}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--develop", help="the tondra-develop program to run (default: the build's)")
    ap.add_argument("--only", help="conditions whose name holds this")
    ap.add_argument("--keep", help="folder to keep the photos in, and to take them from when already there")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--json", help="file to write the results to")
    a = ap.parse_args()
    develop = Path(a.develop or Path(a.build) / "share" / "tondra-converter" / "engine" / "tondra-develop")
    names = [n for n in CONDITIONS if not a.only or a.only in n]
    folder = Path(a.keep) if a.keep else Path(tempfile.mkdtemp(prefix="tondra-edge-sweep-"))
    folder.mkdir(parents=True, exist_ok=True)

    def one(name):
        path = folder / f"{name}.dng"
        if not path.exists():
            make(CONDITIONS[name], path)
        return name, read(develop, path)

    results = {}
    with ThreadPoolExecutor(a.jobs) as pool:
        for name, r in pool.map(one, names):
            results[name] = r
            print(f"{name:24s} {r['verdict']:8s} {r['seconds']:5.2f} s {r['readings']:2d} read  {r.get('frame')!s:5s} "
                  f"{r['lines']}", flush=True)
    counts = {v: sum(r["verdict"] == v for r in results.values()) for v in ("right", "nothing", "WRONG", "FAILED")}
    print(", ".join(f"{k} {n}" for k, n in counts.items()), f"of {len(results)}")
    if a.json:
        Path(a.json).write_text(json.dumps(results, indent=1))
    if not a.keep:
        for p in folder.iterdir():
            p.unlink()
        folder.rmdir()


if __name__ == "__main__":
    main()
