#!/usr/bin/python3
"""Renders the same negatives with two tondra-develop binaries and shows what changed between them.

Every input (raw files, or folders of them) and, with --generated, the generator's scenes (every scene of the
unknown-film tests on every test film, two stops under, at box speed and two stops over; and each film's roll of
neutral scenes converted with the batch's measures, as the engine converts a batch) is converted by both
binaries to JPEG with the same request. The two pictures are decoded and compared pixel by pixel in CIELAB:
mean and 99th percentile CIEDE2000, and the median change of L*. A picture whose mean or 99th percentile passes
the thresholds counts as changed: it gets a contact sheet (old, new, the CIEDE2000 of each pixel, black 0 to
white 10 and more, and for a generated scene the scene itself) under OUT/sheets, and all of them a list in
OUT/report.md, largest change first (for a generated scene with each picture's median L* against the scene's,
inside the clear film round it), and one overview sheet of the largest changes, OUT/changed.png.

Usage: bench/side_by_side.py OLD NEW [INPUT ...] [--fixtures] [--generated] [--out DIR] [--max-side N]
       [--settings JSON] [--jobs 3]
  --fixtures   the shared real fixtures: raw/, raw-more/, raw-scenes/ and edge/ ($TONDRA_FIXTURES or ../shared/fixtures)
  --max-side   0 (default): full size; N: previews, long side N
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

from benchlib import REPO, machine

sys.path.insert(0, str(REPO / "tests" / "support"))
sys.path.insert(0, str(REPO / "tests" / "develop"))

RAW_SUFFIXES = {".dng", ".crw", ".cr2", ".kdc", ".nef", ".arw", ".raf", ".orf", ".rw2", ".pef", ".srw"}
FIXTURE_FOLDERS = ("raw", "raw-more", "raw-scenes", "edge")
CALIBRATION = REPO / "engine" / "kordan" / "calibration.json"
COMPARED_SIDE = 1000  # pictures are compared at most this large (area averaged), so that 24-megapixel ones stay cheap
SHEET_SIDE = 480      # each picture of a contact sheet, long side


def raws_in(path):
    path = Path(path)
    if path.is_dir():
        return sorted(p for p in path.iterdir() if p.suffix.lower() in RAW_SUFFIXES)
    return [path]


def fixture_root():
    return Path(os.environ.get("TONDRA_FIXTURES", REPO.parent / "shared" / "fixtures"))


class Case:
    """One picture to make with both binaries: a name, the negative, its measures when converted in a roll, and for a
    generated negative the scene it was made from (linear sRGB)."""

    def __init__(self, name, raw, roll=None, truth=None):
        self.name, self.raw, self.roll, self.truth = name, Path(raw), roll, truth


def generated_cases(folder, jobs):
    """The generator's scenes on every test film at -2, 0 and +2 stops, and each film's roll at box speed."""
    import make_negative
    import test_unknown_film as scenes_of
    scenes = scenes_of.make_scenes()
    scenes.update(scenes_of.make_dark_scenes(scenes))
    scenes.update(make_negative.highlight_scenes(scenes["canon-powershot-s40.crw"]))
    films = {**make_negative.UNKNOWN_FILMS, **make_negative.TOE_FILMS, "bw": make_negative.BW_FILM}
    todo = []
    for film in films:
        for scene, positive in scenes.items():
            for stops in (-2, 0, 2):
                todo.append((f"gen/{film}/{scene}@{stops:+d}", film, positive, stops))

    def make(item):
        name, film, positive, stops = item
        raw = folder / (name.replace("/", "_") + ".dng")
        if film == "bw":
            positive = np.repeat((positive @ make_negative.LUMA)[..., None], 3, axis=2)
        make_negative.make(str(raw), positive=positive, film=films[film], linear=True, bw=film == "bw",
                           exposure=2.0 ** stops)
        return Case(name, raw, truth=positive)

    with ThreadPoolExecutor(jobs) as pool:
        cases = list(pool.map(make, todo))
    rolls = {}
    for case in cases:
        _, film, rest = case.name.split("/")
        scene, stops = rest.split("@")
        if stops == "+0" and scene in scenes_of.TOE_SCENES and film != "bw":
            rolls.setdefault(film, []).append(case)
    for film, frames in rolls.items():
        cases += [Case(f"roll/{film}/{c.name.split('/')[2].split('@')[0]}", c.raw, roll=[f.raw for f in frames],
                       truth=c.truth) for c in frames]
    return cases


def analyse(binary, raw):
    p = subprocess.run([binary, "analyse", "--input", str(raw), "--calibration", str(CALIBRATION)],
                       capture_output=True, text=True)
    if p.returncode:
        raise SystemExit(f"{binary} analyse {raw}: {p.stderr}")
    return json.loads(p.stdout)["measure"]


def render(binary, case, out, request, measures):
    req = {"input": str(case.raw), "output": str(out), "format": "jpg", "quality": 95,
           "calibration": str(CALIBRATION), **request}
    if case.roll:
        req["roll"] = [measures[(binary, str(f))] for f in case.roll]
    p = subprocess.run([binary, "render", "--request", "-"], input=json.dumps(req), capture_output=True, text=True)
    return p.stderr.strip() if p.returncode else None


def decoded(path):
    from PIL import Image
    with Image.open(path) as im:
        im = im.convert("RGB")
        full = np.asarray(im)
        f = max(1, -(-max(im.size) // COMPARED_SIDE))
        small = im.reduce(f) if f > 1 else im
        return full, np.asarray(small).astype(np.float64) / 255.0


def inner(a):
    """Inside the clear film that the generator leaves round a scene."""
    h, w = a.shape[:2]
    return a[int(h * 0.08):int(h * 0.92), int(w * 0.08):int(w * 0.92)]


def compare(old, new, truth=None):
    import colour
    full_old, a = decoded(old)
    full_new, b = decoded(new)
    if full_old.shape != full_new.shape:
        return {"identical": False, "size": f"{full_old.shape[1]}x{full_old.shape[0]} -> "
                                            f"{full_new.shape[1]}x{full_new.shape[0]}"}
    out = {}
    if truth is not None:
        known = np.clip(truth[:full_old.shape[0], :full_old.shape[1]], 0, 1)
        median = [np.median(colour.linear_to_lab(inner(x).reshape(-1, 3))[:, 0])
                  for x in (colour.srgb_to_linear(full_old / 255.0), colour.srgb_to_linear(full_new / 255.0), known)]
        out = {"old_off": float(median[0] - median[2]), "new_off": float(median[1] - median[2])}
    if np.array_equal(full_old, full_new):
        return {"identical": True, "mean": 0.0, "p99": 0.0, "dl": 0.0, **out}
    la = colour.linear_to_lab(colour.srgb_to_linear(a))
    lb = colour.linear_to_lab(colour.srgb_to_linear(b))
    de = colour.ciede2000(la, lb)
    return {"identical": False, "mean": float(de.mean()), "p99": float(np.quantile(de, 0.99)),
            "dl": float(np.median(lb[..., 0] - la[..., 0])), "map": de, **out}


def sheet(path, old, new, result, title, truth=None):
    from PIL import Image, ImageDraw
    import colour
    pictures = []
    for p in (old, new):
        with Image.open(p) as im:
            im = im.convert("RGB")
            im.thumbnail((SHEET_SIDE, SHEET_SIDE))
            pictures.append(im.copy())
    w, h = pictures[0].size
    heat = np.clip(result["map"] / 10.0, 0, 1) * 255
    pictures.append(Image.fromarray(heat.astype(np.uint8)).convert("RGB").resize((w, h)))
    if truth is not None:
        encoded = (colour.linear_to_srgb(np.clip(truth, 0, 1)) * 255).astype(np.uint8)
        pictures.append(Image.fromarray(encoded).resize((w, h)))
    out = Image.new("RGB", (len(pictures) * (w + 10), h + 34), "white")
    for i, im in enumerate(pictures):
        out.paste(im.resize((w, h)), (i * (w + 10), 34))
    against = f"   L* against the scene {result['old_off']:+.1f} -> {result['new_off']:+.1f}" if "new_off" in result else ""
    ImageDraw.Draw(out).text((4, 4), f"{title}   mean dE {result['mean']:.2f}  p99 {result['p99']:.1f}  "
                                     f"median dL* {result['dl']:+.1f}{against}   (old | new | dE 0..10"
                                     f"{' | scene' if truth is not None else ''})", fill="black")
    path.parent.mkdir(parents=True, exist_ok=True)
    out.save(path)
    return out


def against(r):
    return f"{r['old_off']:+.1f} -> {r['new_off']:+.1f}" if "new_off" in r else ""


def overview(path, sheets, most=60):
    from PIL import Image
    if not sheets:
        return
    sheets = sheets[:most]
    scale = 0.5
    tiles = [s.resize((int(s.width * scale), int(s.height * scale))) for s in sheets]
    cols = 2
    w = max(t.width for t in tiles)
    h = max(t.height for t in tiles)
    rows = -(-len(tiles) // cols)
    out = Image.new("RGB", (cols * w, rows * h), "white")
    for i, t in enumerate(tiles):
        out.paste(t, ((i % cols) * w, (i // cols) * h))
    out.save(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("inputs", nargs="*")
    ap.add_argument("--fixtures", action="store_true")
    ap.add_argument("--generated", action="store_true")
    ap.add_argument("--out", default="side-by-side")
    ap.add_argument("--max-side", type=int, default=0)
    ap.add_argument("--settings", default="{}", help="the render's settings, as JSON")
    ap.add_argument("--film", default="", help="stock value; empty: detect")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--changed-mean", type=float, default=0.5, help="mean CIEDE2000 from which a picture changed")
    ap.add_argument("--changed-p99", type=float, default=5.0, help="99th percentile CIEDE2000 from which it changed")
    a = ap.parse_args()
    binaries = [str(Path(a.old).resolve()), str(Path(a.new).resolve())]
    for b in binaries:
        if not Path(b).is_file():
            raise SystemExit(f"no binary {b}")
    out = Path(a.out)
    if out.exists():
        shutil.rmtree(out)
    (out / "pictures").mkdir(parents=True)
    work = Path(tempfile.mkdtemp(prefix="tondra-side-by-side-"))
    try:
        cases = [Case(f"input/{p.name}", p) for i in a.inputs for p in raws_in(i)]
        if a.fixtures:
            root = fixture_root()
            cases += [Case(f"{sub}/{p.name}", p) for sub in FIXTURE_FOLDERS for p in raws_in(root / sub)]
        if a.generated:
            cases += generated_cases(work, a.jobs)
        request = {"settings": json.loads(a.settings), "film": a.film}
        if a.max_side:
            request["max_side"] = a.max_side
        frames = {str(f) for c in cases if c.roll for f in c.roll}
        with ThreadPoolExecutor(a.jobs) as pool:
            measures = dict(zip([(b, f) for b in binaries for f in frames],
                                pool.map(lambda bf: analyse(*bf), [(b, f) for b in binaries for f in frames])))

        def one(case):
            stem = case.name.replace("/", "_")
            made = [out / "pictures" / f"{stem}.{side}.jpg" for side in ("old", "new")]
            errors = [render(b, case, m, request, measures) for b, m in zip(binaries, made)]
            if any(errors):
                return case, {"error": " / ".join(e or "ok" for e in errors)}, made
            return case, compare(*made, case.truth), made

        with ThreadPoolExecutor(a.jobs) as pool:
            results = list(pool.map(one, cases))
        changed, sheets = [], []
        for case, r, made in results:
            if "error" in r or "size" in r or (not r["identical"] and (r["mean"] >= a.changed_mean
                                                                         or r["p99"] >= a.changed_p99)):
                changed.append((case, r, made))
        changed.sort(key=lambda t: -t[1].get("mean", 1e9))
        lines = [f"# {binaries[0]} -> {binaries[1]}", "",
                 f"{len(results)} pictures; identical {sum(r.get('identical', False) for _, r, _ in results)}; "
                 f"changed (mean dE >= {a.changed_mean} or p99 >= {a.changed_p99}) {len(changed)}; {machine()}", "",
                 "| picture | mean dE | p99 dE | median dL* | L* against the scene, old -> new | sheet |",
                 "|---|---|---|---|---|---|"]
        for case, r, made in changed:
            if "error" in r or "size" in r:
                lines.append(f"| {case.name} | {r.get('error') or r.get('size')} | | | | |")
                continue
            stem = case.name.replace("/", "_")
            sheets.append(sheet(out / "sheets" / f"{stem}.png", *made, r, case.name, case.truth))
            lines.append(f"| {case.name} | {r['mean']:.2f} | {r['p99']:.1f} | {r['dl']:+.1f} | {against(r)} | "
                         f"sheets/{stem}.png |")
        lines += ["", "All pictures, largest change first:", "",
                  "| picture | mean dE | p99 dE | median dL* | L* against the scene, old -> new |", "|---|---|---|---|---|"]
        for case, r, _ in sorted(results, key=lambda t: -t[1].get("mean", 1e9)):
            if "mean" in r:
                lines.append(f"| {case.name} | {r['mean']:.2f} | {r['p99']:.1f} | {r['dl']:+.1f} | {against(r)} |")
        truths = [r for _, r, _ in results if "new_off" in r]
        if truths:
            lines += ["", "Generated scenes, mean |median L* against the scene|, old -> new: "
                      f"{np.mean([abs(r['old_off']) for r in truths]):.2f} -> {np.mean([abs(r['new_off']) for r in truths]):.2f}"]
        (out / "report.md").write_text("\n".join(lines) + "\n")
        overview(out / "changed.png", sheets)
        print("\n".join(lines[:4 + 2 + len(changed) + 2] + lines[-1:]))
        print(f"report: {out / 'report.md'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
