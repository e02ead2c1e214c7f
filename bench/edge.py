#!/usr/bin/python3
"""Times reading the film edge in tondra-develop, against the same renders without it, in one run.

Five generated 24-megapixel negatives (Bayer DNGs): one with a film edge printed "KODAK PORTRA 160" and frame
numbers, one with the same edge strip and sprocket holes but no print, one with no edge at all, one whose
frame is clear film covered in lines of dotted print that name no film, and one whose rebates are crowded with
such print along their whole length beside a picture; and a contact sheet of about 100 megapixels, eleven strips
on black paper whose rebates carry such print.
  first     the first preview (max_side 1600, no sample yet, Auto-detect) of the printed photo against the
            blank-edged one: what reading the print adds
  later     the previews from their samples: reading is done once, so this adds nothing
  deciding  a preview of the photo without an edge on Auto-detect (the edge is looked for) against the same
            preview with its film chosen and no sample (the edge is not looked for)
  scene     the same for a negative of a real scene (a camera raw of the fixtures exposed onto film, enlarged
            to 24 megapixels) with its unexposed border of clear film and no print
  covered   the same for the frame covered in print
  crowded   the same for the crowded rebates: reading has a bound, whatever the photo holds
  sheet     the same for the contact sheet: cutting its strips out of the photo counts in the bound too
  photos    for each real camera photo in the fixtures' raw, raw-more and raw-scenes folders (scenes, charts,
            labels and boxes with printed words; no film), a first preview on Auto-detect against the same with
            its film chosen: deciding that no film shows; the worst photo's median counts, and Tesseract must not
            start on any
Each is run once to warm the caches, then --runs times, in turn so that each difference compares runs made
under the same load; medians count. With --against, a previous build's core (its engine folder or its
tondra-develop) is timed the same way in the same run, each round of it beside a round of this one (which goes
first alternates), so that the two are compared under the same load; the goals hold for this build.
Goals: first adds at most 0.5 s, later at most 0.02 s, deciding and photos at most 0.03 s, scene at most 0.3 s,
covered, crowded and sheet at most 1 s; the print is read as Portra 160.

Usage: bench/edge.py [--build build] [--runs 5] [--against ../base-engine] [--check]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

from benchlib import REPO, finish, machine, options, raw_fixtures, run

CAMERA_FOLDERS = ("raw", "raw-more", "raw-scenes")  # camera photos with no film in view

sys.path.insert(0, str(REPO / "tests" / "support"))

GOALS = {"first": 0.5, "later": 0.02, "deciding": 0.03, "scene": 0.3, "covered": 1.0, "crowded": 1.0, "sheet": 1.0,
         "photos": 0.03}
JUNK = "ABCDEFGH 12345 KLMNOPQ 6789"  # print that names no film


def covered_in_print(path, width, height):
    """Clear film with lines of dotted print over the whole frame."""
    import numpy as np
    import edge_print
    import make_negative
    base = np.array(make_negative.DEFAULT_FILM["base"])
    value = np.empty((height, width, 3))
    value[:] = 0.92 * base / base.max()
    line = edge_print.dots(JUNK, 40)
    for y in range(20, height - line.shape[0], 2 * line.shape[0]):
        for x in range(10, width - line.shape[1], line.shape[1] + 120):
            edge_print.stamp(value, line, x, y, 0.9, (1.0, 1.15, 1.3))
    make_negative.write_dng(str(path), value)


def crowded_rebates(path, width, height):
    """A dense picture between rebates of clear film that carry two lines of dotted print along their length."""
    import numpy as np
    import edge_print
    import make_negative
    base = np.array(make_negative.DEFAULT_FILM["base"])
    value = np.empty((height, width, 3))
    value[:] = 0.92 * base / base.max()
    rebate = int(0.13 * height)
    value[rebate:height - rebate] *= 0.08
    line = edge_print.dots(JUNK, 40)
    for y in (40, rebate // 2 + 20, height - rebate + 40, height - rebate // 2 + 20):
        for x in range(0, width, line.shape[1] + 60):
            edge_print.stamp(value, line, x, y, 0.9, (1.0, 1.15, 1.3))
    make_negative.write_dng(str(path), value)


def contact_sheet(path, width, height, strips=11):
    """A contact sheet: strips of film on black paper, each a row of dense pictures between rebates of clear
    film whose print names no film, about 100 megapixels at 12000 x 8400."""
    import numpy as np
    import edge_print
    import make_negative
    base = (np.array(make_negative.DEFAULT_FILM["base"]) / max(make_negative.DEFAULT_FILM["base"])).astype(np.float32)
    value = np.full((height, width, 3), 0.004, dtype=np.float32)  # the paper between the strips: no light
    pitch = height // strips
    film_h = int(0.8 * pitch)
    rebate = int(0.13 * film_h)
    line = edge_print.dots(JUNK, max(12, rebate // 3))
    for k in range(strips):
        y0 = k * pitch + (pitch - film_h) // 2
        film = value[y0:y0 + film_h, 200:width - 200]
        film[:] = 0.92 * base
        film[rebate:film_h - rebate] *= 0.08
        for y in (rebate // 4, film_h - rebate + rebate // 4):
            for x in range(0, film.shape[1] - line.shape[1], line.shape[1] + 400):
                edge_print.stamp(film, line, x, y, 0.9, (1.0, 1.15, 1.3))
    make_negative.write_dng(str(path), value)


def scene_negative(path, raw):
    """A real scene on film: the camera raw as the positive, enlarged to about 6000 px, with the frame's border."""
    import numpy as np
    import make_negative
    scene = make_negative.scene_from_raw(raw, side=1500)
    f = max(1, 6000 // max(scene.shape[:2]))
    scene = np.repeat(np.repeat(scene, f, axis=0), f, axis=1)
    make_negative.write_dng(str(path), make_negative.expose(scene, make_negative.DEFAULT_FILM))


def core_of(path):
    """The core's program: given itself, or the engine folder that holds it."""
    path = Path(path)
    develop = path / "tondra-develop" if path.is_dir() else path
    if not develop.exists():
        raise SystemExit(f"need {develop} (build first)")
    return develop


def main():
    ap = options(__doc__, "a goal")
    ap.add_argument("--against", help="a previous build's engine folder or tondra-develop, timed in the same run")
    a = ap.parse_args()
    cores = {"this": core_of(Path(a.build) / "share" / "tondra-converter" / "engine")}
    if a.against:
        cores["previous"] = core_of(a.against)
    calibration = REPO / "engine" / "kordan" / "calibration.json"
    print("at the start:", machine())
    work = Path(tempfile.mkdtemp(prefix="tondra-bench-edge-"))
    try:
        import edge_print
        import make_negative
        printed, blank, plain = work / "printed.dng", work / "blank.dng", work / "plain.dng"
        covered, crowded, sheet = work / "covered.dng", work / "crowded.dng", work / "sheet.dng"
        covered_in_print(covered, 6000, 4000)
        crowded_rebates(crowded, 6000, 4000)
        contact_sheet(sheet, 12000, 8400)
        edge_print.make(str(printed), width=6000, height=4000, letter=24, linear=False)
        edge_print.make(str(blank), edge=("",), width=6000, height=4000, letter=24, linear=False)
        make_negative.make(str(plain), 6000, 4000)
        scene = work / "scene.dng"
        scene_negative(scene, raw_fixtures() / "canon-550d-magiclantern.dng")

        photos = sorted(p for folder in CAMERA_FOLDERS for p in (raw_fixtures().parent / folder).iterdir()
                        if p.suffix != ".md")
        trace = work / "reading.json"

        def render(develop, raw, sample=None, film=""):
            req = {"input": str(raw), "output": str(work / "out.jpg"), "calibration": str(calibration),
                   "max_side": 1600, "film": film}
            if sample:
                req["sample"] = str(sample)
            seconds, out = run([develop, "render", "--request", "-"], json.dumps(req))
            return seconds, json.loads(out)

        def round_of(core, develop, i, detected, reading):
            """One run of every row with one core: its times, and each photo's Auto-detect against chosen."""
            took, per_photo = {}, {}
            for name, raw in (("printed", printed), ("blank", blank)):
                sample = work / f"{name}.sample"
                sample.unlink(missing_ok=True)
                took["first_" + name], reply = render(develop, raw, sample)
                took["later_" + name], _ = render(develop, raw, sample)
                if name == "printed" and reply["edge"]["stock"] != "kodak-portra-160":
                    raise SystemExit(f"{core}: the print was not read: {reply['edge']}")
            took["auto"], reply = render(develop, plain)
            took["chosen"], _ = render(develop, plain, film=reply["detected"])
            if reply["edge"]["lines"]:
                raise SystemExit(f"{core}: read an edge where there is none: {reply['edge']}")
            for name, raw in (("scene", scene), ("covered", covered), ("crowded", crowded), ("sheet", sheet)):
                took[name + "_auto"], reply = render(develop, raw)
                took[name + "_chosen"], _ = render(develop, raw, film=reply["detected"])
                if reply["edge"]["stock"]:
                    raise SystemExit(f"{core}: named a film in print that names none: {reply['edge']}")
            for photo in photos:
                # In turn which goes first, so that neither always finds the file freshly read.
                times = {}
                for way in (("auto", "chosen") if i % 2 == 0 else ("chosen", "auto")):
                    if way == "chosen":
                        times[way], _ = render(develop, photo, film=detected[photo.name])
                        continue
                    trace.unlink(missing_ok=True)
                    os.environ["TONDRA_EDGE_TRACE"] = str(trace)
                    times[way], reply = render(develop, photo)
                    del os.environ["TONDRA_EDGE_TRACE"]
                    started = trace.exists() and json.loads(trace.read_text())["tesseract"]
                    reading[photo.name] = started
                    if core == "this" and (reply["edge"]["lines"] or started):
                        raise SystemExit(f"looked for print on {photo.name}: {reply['edge']}")
                    detected[photo.name] = reply["detected"]
                per_photo[photo.name] = times["auto"] - times["chosen"]
            return took, per_photo

        runs = {core: {k: [] for k in ("first", "later", "deciding", "scene", "covered", "crowded", "sheet",
                                       "first_printed", "first_blank")} for core in cores}
        per_photo = {core: {p.name: [] for p in photos} for core in cores}
        detected = {core: {} for core in cores}  # each photo's film on Auto-detect, chosen for the runs against it
        reading = {core: {} for core in cores}   # whether Auto-detect started Tesseract on each photo
        for i in range(a.runs + 1):
            for core in (list(cores) if i % 2 == 0 else list(reversed(cores))):
                took, photo_took = round_of(core, cores[core], i, detected[core], reading[core])
                if i == 0:
                    continue  # warm-up
                r = runs[core]
                r["first"].append(took["first_printed"] - took["first_blank"])
                r["later"].append(took["later_printed"] - took["later_blank"])
                r["deciding"].append(took["auto"] - took["chosen"])
                for name in ("scene", "covered", "crowded", "sheet"):
                    r[name].append(took[name + "_auto"] - took[name + "_chosen"])
                r["first_printed"].append(took["first_printed"])
                r["first_blank"].append(took["first_blank"])
                for name, v in photo_took.items():
                    per_photo[core][name].append(v)
        m, photo_m, worst = {}, {}, {}
        for core in cores:
            m[core] = {k: statistics.median(v) for k, v in runs[core].items()}
            photo_m[core] = {name: statistics.median(v) for name, v in per_photo[core].items()}
            worst[core] = max(photo_m[core], key=photo_m[core].get)
            m[core]["photos"] = photo_m[core][worst[core]]
        this = m["this"]
        print(f"first preview: printed {this['first_printed']:.3f} s, blank edge {this['first_blank']:.3f} s")
        for k, goal in GOALS.items():
            line = f"{k:9s} adds {this[k]:+.3f} s (goal <= {goal})"
            if "previous" in cores:
                line += f", previous core {m['previous'][k]:+.3f} s"
            if k == "photos":
                line += f", worst {worst['this']}" + (f" (previous: {worst['previous']})" if "previous" in cores else "")
            print(line)
        for core in cores:
            print(f"photos, {core} core:", ", ".join(f"{name} {v:+.3f}" for name, v in photo_m[core].items()))
            started = [name for name, s in reading[core].items() if s]
            print(f"  Tesseract started on {len(started)} of {len(photos)}" + (f": {', '.join(started)}" if started else ""))
        print(machine())
        finish(all(this[k] <= goal for k, goal in GOALS.items()), a.check)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
