"""What the benchmarks share: their common options, a timed run of a command, the raw fixtures, and the
closing words on the machine and the goal."""
import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def options(doc, goal="the goal"):
    """A parser with --build, --runs and --check, described by the first line of doc; a benchmark adds its own."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    ap.add_argument("--build", default=str(REPO / "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--check", action="store_true", help=f"exit 1 when {goal} is missed")
    return ap


def run(cmd, stdin=None, env=None):
    """Runs cmd to its end: (seconds, its output). A failure stops the benchmark with what it printed."""
    t = time.perf_counter()
    p = subprocess.run(cmd, input=stdin, capture_output=True, text=True, env=env)
    elapsed = time.perf_counter() - t
    if p.returncode != 0:
        raise SystemExit(f"failed: {' '.join(map(str, cmd))}\n{p.stdout}{p.stderr}")
    return elapsed, p.stdout


def raw_fixtures():
    """The real camera raws, read where they lie."""
    return Path(os.environ.get("TONDRA_FIXTURES", REPO.parent / "shared" / "fixtures")) / "raw"


def machine():
    """How busy the machine was: its cores and load, for reading the figures."""
    return f"cores {os.cpu_count()}, load {os.getloadavg()[0]:.1f}"


def finish(ok, check):
    """With --check, a missed goal fails the run."""
    if check and not ok:
        sys.exit(1)
