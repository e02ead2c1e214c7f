#!/usr/bin/python3
"""Times the application's thumbnails against the exiv2 command-line tool, in one run, on the same files.

A temporary folder holds --copies symbolic links to each real raw fixture whose thumbnail comes from an
embedded picture (each link is a path of its own, so nothing is served from the cache):
  thumbnails  build/bench/thumbbench: every file asked for at once through Thumbnails (the gate of four,
              the cache empty), each picture decoded, scaled to 480 pixels and turned upright; the time
              the driver measures from the first request to the last thumbnail (its own start-up, which
              the application pays once per run, is printed but not counted)
  exiv2       one `exiv2 -ep<N> -l <dir>` run extracting the same embedded picture of every file (baseline),
              the whole process
Each is run once to warm the caches, then --runs times in turn; medians count.
Goal: thumbnails / exiv2 < 1.0.

Usage: bench/thumbnails.py [--build build] [--runs 5] [--copies 50] [--check]
"""
import os
import shutil
import statistics
import tempfile
from pathlib import Path

from benchlib import finish, options, raw_fixtures, run


def main():
    ap = options(__doc__)
    ap.add_argument("--copies", type=int, default=50)
    a = ap.parse_args()

    driver = Path(a.build) / "bench" / "thumbbench"
    exiv2 = shutil.which("exiv2")
    if not driver.exists() or not exiv2:
        raise SystemExit(f"need {driver} (build first) and the exiv2 command-line tool")
    fixtures = raw_fixtures()

    work = Path(tempfile.mkdtemp(prefix="tondra-thumbbench-"))
    try:
        everything = work / "all"
        everything.mkdir()
        for raw in sorted(fixtures.iterdir()):
            if raw.suffix.lower() in (".crw", ".dng", ".kdc"):
                (everything / raw.name).symlink_to(raw)
        _, listing = run([driver, everything, "--choices"])
        embedded = []
        for line in listing.splitlines():
            index, path = line.split("\t", 1)
            if int(index) > 0:
                embedded.append((int(index), Path(os.readlink(path))))
        if not embedded:
            raise SystemExit("no fixture has an embedded picture to compare with")

        folder = work / "files"
        folder.mkdir()
        by_index = {}
        for index, raw in embedded:
            for n in range(a.copies):
                link = folder / f"{raw.stem}-{n:03d}{raw.suffix}"
                link.symlink_to(raw)
                by_index.setdefault(index, []).append(link)
        count = sum(len(v) for v in by_index.values())
        out = work / "out"

        def thumbnails():
            elapsed, text = run([driver, folder])
            if f"thumbnails {count}" not in text:
                raise SystemExit(f"thumbbench made fewer thumbnails than files: {text}")
            inside = float(text.split("seconds")[1])
            starts.append(elapsed - inside)
            return inside

        def extraction():
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()
            total = 0.0
            for index, links in sorted(by_index.items()):
                elapsed, _ = run([exiv2, f"-ep{index}", "-l", out, *links])
                total += elapsed
            made = len(list(out.iterdir()))
            if made != count:
                raise SystemExit(f"exiv2 extracted {made} pictures of {count}")
            return total

        starts = []
        thumbnails(), extraction()  # warm-up
        ours, theirs = [], []
        for _ in range(a.runs):
            ours.append(thumbnails())
            theirs.append(extraction())
        t, e = statistics.median(ours), statistics.median(theirs)
        names = ", ".join(sorted({raw.name for _, raw in embedded}))
        print(f"files: {count} ({a.copies} paths each of {names})")
        print(f"thumbnails (gate of 4, cache empty): median {t:.3f} s  ({t / count * 1000:.1f} ms a file)"
              f"  [+ {statistics.median(starts):.3f} s to start the driver process, not counted]")
        print(f"exiv2 -ep extraction (baseline):     median {e:.3f} s  ({e / count * 1000:.1f} ms a file)")
        ratio = t / e
        print(f"ratio thumbnails / exiv2: {ratio:.2f}  (goal < 1.0: {'met' if ratio < 1.0 else 'MISSED'})")
        finish(ratio < 1.0, a.check)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
