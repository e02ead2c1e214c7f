#!/usr/bin/python3
"""Times the application's start to step 1 drawn against the bare engine's start, in one run.

  engine   the stand-in engine of the build tree started as the application starts it (worker, then API
           server), from the spawn until "/health" answers, polled every 10 ms (the baseline: step 1
           cannot come before the engine is ready)
  step 1   build/bin/tondra-converter, offscreen (or on the X display of DISPLAY with --platform xcb, as
           under xvfb-run), in a fresh home: from the spawn until step 1 is first
           drawn (TONDRA_STARTUP_MARK makes the application print that moment)
  cpu      the application's own processor time until then (user + system, its engine not counted)
The two are measured in turns, --runs times each; medians count.
Goal: step 1 <= engine + 0.45 s (the application's 0.3-second health poll, its own start and the drawing).

Usage: bench/startup.py [--build build] [--runs 5] [--platform offscreen|xcb] [--check]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from benchlib import REPO, finish, machine, options

sys.path.insert(0, str(REPO / "tests" / "engine"))

import httpx  # noqa: E402
from launch import LaunchedEngine  # noqa: E402

MARK = "step 1 drawn at "


def engine_start(engine_dir, home):
    engine = LaunchedEngine(engine_dir, home)
    try:
        t0 = time.monotonic()
        engine.start_worker()
        engine.api = engine._spawn(["uvicorn", "filmapi.app:app", "--uds", engine.socket, "--log-level", "info"],
                                   "api.log")
        while time.monotonic() - t0 < 60:
            try:
                if engine.raw("GET", "/health").status_code == 200:
                    return time.monotonic() - t0
            except httpx.TransportError:
                pass
            if engine.api.poll() is not None or engine.worker.poll() is not None:
                break
            time.sleep(0.01)
        raise SystemExit("the bare engine did not start\n" + engine.log_text())
    finally:
        engine.cleanup()


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def app_start(binary, home, platform):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "WAYLAND"))}
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
                "XDG_STATE_HOME": f"{home}/state", "XDG_CACHE_HOME": f"{home}/cache",
                "XDG_RUNTIME_DIR": f"{home}/run", "QT_QPA_PLATFORM": platform,
                "QTWEBENGINE_DISABLE_SANDBOX": "1", "TONDRA_STARTUP_MARK": "1"})
    t0 = time.monotonic()
    p = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    try:
        for line in p.stderr:
            if line.startswith(MARK):
                return float(line[len(MARK):]) - t0, cpu_seconds(p.pid)
        raise SystemExit(f"the application ended (status {p.wait()}) before step 1 was drawn")
    finally:
        # SIGTERM is the power-off notice: the application stops its engine and ends.
        p.terminate()
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def main():
    ap = options(__doc__)
    ap.add_argument("--platform", choices=["offscreen", "xcb"], default="offscreen")
    a = ap.parse_args()
    if a.platform == "xcb" and not os.environ.get("DISPLAY"):
        raise SystemExit("--platform xcb needs DISPLAY (run under xvfb-run)")
    binary = Path(a.build) / "bin" / "tondra-converter"
    engine_dir = Path(a.build) / "share" / "tondra-converter" / "engine"
    if not binary.exists() or not (engine_dir / "python").exists():
        raise SystemExit(f"need {binary} and {engine_dir} (build first)")

    engines, steps, cpus = [], [], []
    for i in range(a.runs + 1):
        home = Path(tempfile.mkdtemp(prefix="tondra-startbench-"))
        try:
            engine = engine_start(engine_dir, home)
            (home / "app").mkdir()
            step, cpu = app_start(binary, home / "app", a.platform)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        if i > 0:  # the first warms the file cache
            engines.append(engine)
            steps.append(step)
            cpus.append(cpu)

    engine, step, cpu = statistics.median(engines), statistics.median(steps), statistics.median(cpus)
    print(f"bare engine  median {engine:.3f} s over {len(engines)} runs (min {min(engines):.3f}, max {max(engines):.3f})")
    print(f"step 1       median {step:.3f} s (min {min(steps):.3f}, max {max(steps):.3f})")
    print(f"app cpu      median {cpu:.3f} s until step 1")
    ok = step <= engine + 0.45
    print(f"step 1 - engine {step - engine:.3f} s (goal <= 0.45 s); {machine()}")
    finish(ok, a.check)


if __name__ == "__main__":
    main()
